// Other programs run by the tests (ffprobe, ffmpeg, xdotool, pactl, a tray
// host...), started with a plain fork and exec. Not QProcess: Qt starts its
// children with clone(CLONE_VM | CLONE_VFORK), and under ThreadSanitizer the
// child then runs on the parent's thread state, which afterwards stops
// recording that thread's locks; every later lock the test thread takes looks
// absent and the tool reports races that are not there.
#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <initializer_list>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace trovix::testing {

// One program running in a child process, stopped by its own process id at
// the latest when the object goes.
class ChildProcess {
 public:
  // Where the child's standard output and error go.
  enum class Output { Capture, Inherit, Discard };

  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() { stop(); }

  // Starts `program` (looked up in PATH) with `args`; its standard input is
  // empty. False when it could not be started.
  bool start(const QString& program, const QStringList& args, Output output = Output::Inherit) {
    stop();
    std::vector<std::string> words{program.toStdString()};
    for (const auto& a : args) words.push_back(a.toStdString());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    // A pipe that closes on exec tells whether exec succeeded: the child
    // writes errno to it only when exec failed.
    int status[2], out[2] = {-1, -1}, err[2] = {-1, -1};
    if (::pipe2(status, O_CLOEXEC) != 0) return false;
    if (output == Output::Capture && (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)) {
      closeAll({status[0], status[1], out[0], out[1], err[0], err[1]});
      return false;
    }
    // Everything the child needs is ready before the fork: after it, the
    // child only calls what is safe in a copy of a threaded process.
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    pid_ = ::fork();
    if (pid_ == 0) {
      if (null >= 0) ::dup2(null, 0);
      if (output == Output::Capture) {
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
      } else if (output == Output::Discard && null >= 0) {
        ::dup2(null, 1);
        ::dup2(null, 2);
      }
      if (errorTo_ >= 0) ::dup2(errorTo_, 2);
      for (int fd : closed_) ::close(fd);
      ::execvp(argv[0], argv.data());
      const int e = errno;
      [[maybe_unused]] ssize_t n = ::write(status[1], &e, sizeof e);
      ::_exit(127);
    }
    closeAll({null, status[1], out[1], err[1]});
    if (pid_ < 0) {
      closeAll({status[0], out[0], err[0]});
      pid_ = -1;
      return false;
    }
    int execError = 0;
    ssize_t n;
    while ((n = ::read(status[0], &execError, sizeof execError)) < 0 && errno == EINTR) {
    }
    ::close(status[0]);
    if (n > 0) {  // exec failed; the child has ended
      closeAll({out[0], err[0]});
      reap(true);
      return false;
    }
    out_ = out[0];
    err_ = err[0];
    return true;
  }

  // The next start's child writes its standard error to `fd` (which the
  // caller keeps open, and which is not read here), whatever its Output says.
  void setErrorTo(int fd) { errorTo_ = fd; }

  // The next start's child begins with these of its standard descriptors
  // (0, 1, 2) closed, as a parent that closed them before starting it leaves
  // it, whatever its Output says.
  void setClosed(std::vector<int> fds) { closed_ = std::move(fds); }

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // Reads what the child writes (when captured) until it ends or `timeoutMs`
  // passes; true when it ended, its exit code then in exitCode() (-1 when a
  // signal ended it).
  bool waitForFinished(int timeoutMs) {
    if (pid_ <= 0) return finished_;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (out_ >= 0 || err_ >= 0) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      pollfd p[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
      if (::poll(p, 2, 100) <= 0) continue;
      drain(p[0], out_, out);
      drain(p[1], err_, err);
    }
    // No captured output left open: wait for the exit itself.
    while (!reap(false)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  // Asks the child to end (SIGTERM), then kills it if it has not ended within
  // `graceMs`; waits for it either way.
  void stop(int graceMs = 10000) {
    if (pid_ > 0 && !reap(false)) {
      ::kill(pid_, SIGTERM);
      if (!waitForFinished(graceMs)) {
        ::kill(pid_, SIGKILL);
        reap(true);
      }
    }
    closeAll({out_, err_});
    out_ = err_ = -1;
  }

  // Stops reading the child's standard error (when captured) and closes this
  // end of its pipe, as a reader that exits does: the child's later writes
  // there fail (EPIPE, or SIGPIPE where it does not ignore that).
  void closeErr() {
    closeAll({err_});
    err_ = -1;
  }

  bool finished() const { return finished_; }
  int exitCode() const { return exitCode_; }
  // The signal that ended the child, 0 when it ended by itself.
  int endingSignal() const { return endingSignal_; }

  QByteArray out, err;  // what the child wrote, when captured

 private:
  static void closeAll(std::initializer_list<int> fds) {
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  }
  static void drain(const pollfd& p, int& fd, QByteArray& into) {
    if (fd < 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR))) return;
    char buffer[65536];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n <= 0) {
      ::close(fd);
      fd = -1;
      return;
    }
    into.append(buffer, qsizetype(n));
  }
  // True once the child has been waited for.
  bool reap(bool block) {
    if (pid_ <= 0) return true;
    int status = 0;
    pid_t r;
    while ((r = ::waitpid(pid_, &status, block ? 0 : WNOHANG)) < 0 && errno == EINTR) {
    }
    if (r == 0) return false;
    exitCode_ = r > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    endingSignal_ = r > 0 && WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    finished_ = true;
    pid_ = -1;
    return true;
  }

  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  int errorTo_ = -1;
  std::vector<int> closed_;
  bool finished_ = false;
  int exitCode_ = -1;
  int endingSignal_ = 0;
};

// How a run of a tool went.
struct ToolRun {
  bool started = false;   // the program was found and run
  bool timedOut = false;  // it ran over its time and was killed
  int exitCode = -1;      // -1 when it did not start, a signal ended it, or it timed out
  QByteArray out, err;    // its standard output and error
  bool ok() const { return exitCode == 0; }
};

// Runs a tool to its end, capturing its output. The time limit is a bound for
// a tool that hangs, far above what any run takes on a loaded machine.
inline ToolRun runTool(const QString& program, const QStringList& args, int timeoutMs = 300000) {
  ToolRun run;
  ChildProcess child;
  run.started = child.start(program, args, ChildProcess::Output::Capture);
  if (!run.started) return run;
  run.timedOut = !child.waitForFinished(timeoutMs);
  if (run.timedOut) child.stop(0);
  run.exitCode = run.timedOut ? -1 : child.exitCode();
  run.out = std::move(child.out);
  run.err = std::move(child.err);
  return run;
}

// A tool's standard output, or nothing when it failed.
inline std::optional<QByteArray> toolOutput(const QString& program, const QStringList& args,
                                            int timeoutMs = 300000) {
  ToolRun run = runTool(program, args, timeoutMs);
  if (!run.ok()) return std::nullopt;
  return std::move(run.out);
}

}  // namespace trovix::testing
