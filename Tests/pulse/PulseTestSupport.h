#pragma once
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cctype>
#include <csignal>
#include <optional>
#include <sys/wait.h>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "Platform/media/Clocks.h"
#include "support/ChildProcess.h"

namespace trovix::testing {

// True when a sound server answers `pactl info` (scripts/test starts one and
// exports PULSE_SERVER).
inline bool pulseServerAnswers() {
  static const bool answers = [] {
    if (!std::getenv("PULSE_SERVER")) return false;
    return toolOutput("pactl", {"info"}).has_value();
  }();
  return answers;
}

#define TROVIX_REQUIRE_PULSE()                                                                                  \
  do {                                                                                                          \
    if (!::trovix::testing::pulseServerAnswers())                                                               \
      GTEST_SKIP() << "needs a PulseAudio server: PULSE_SERVER unset or not answering (scripts/test starts one)"; \
  } while (0)

// The sound server's process: the peer of the socket PULSE_SERVER names
// ("unix:<path>"); 0 when there is none.
inline pid_t soundServerPid() {
  const char* server = std::getenv("PULSE_SERVER");
  if (!server || std::strncmp(server, "unix:", 5) != 0) return 0;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (std::strlen(server + 5) >= sizeof address.sun_path) return 0;
  std::strcpy(address.sun_path, server + 5);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  ucred peer{};
  socklen_t size = sizeof peer;
  const bool known = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                     ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0;
  ::close(fd);
  return known ? peer.pid : 0;
}

// Stops a process (SIGSTOP) for as long as it lives, and lets it go on
// (SIGCONT) when it goes, whatever ends the test.
class StoppedProcess {
 public:
  explicit StoppedProcess(pid_t pid) : pid_(pid) {
    if (pid_ > 0 && ::kill(pid_, SIGSTOP) != 0) pid_ = 0;
  }
  ~StoppedProcess() { resume(); }
  StoppedProcess(const StoppedProcess&) = delete;
  StoppedProcess& operator=(const StoppedProcess&) = delete;
  bool stopped() const { return pid_ > 0; }
  void resume() {
    if (pid_ > 0) ::kill(pid_, SIGCONT);
    pid_ = 0;
  }

 private:
  pid_t pid_;
};

// Runs pactl; its standard output, or nothing when it failed.
inline std::optional<std::string> pactl(const QStringList& args) {
  const auto out = toolOutput("pactl", args);
  if (!out) return std::nullopt;
  std::string text = out->toStdString();
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text;
}

// The server's default sink, as pactl tells it.
inline std::optional<std::string> defaultSink() {
  const auto info = pactl({"info"});
  if (!info) return std::nullopt;
  const std::string key = "Default Sink: ";
  const auto at = info->find(key);
  if (at == std::string::npos) return std::nullopt;
  return info->substr(at + key.size(), info->find('\n', at) - at - key.size());
}

// Loads a module; its index, or nothing.
inline std::optional<std::string> loadModule(const QString& module, const QStringList& args) {
  return pactl(QStringList{"load-module", module} + args);
}

// Whether the server lists a module of that index.
inline bool moduleListed(const std::string& index) {
  const auto modules = pactl({"list", "short", "modules"});
  if (!modules) return false;
  size_t at = 0;
  while (at < modules->size()) {
    const size_t end = std::min(modules->find('\n', at), modules->size());
    if (modules->compare(at, index.size() + 1, index + '\t') == 0) return true;
    at = end + 1;
  }
  return false;
}

// Unloads a module loaded by a test, also when the test fails midway.
class LoadedModule {
 public:
  LoadedModule(const QString& module, const QStringList& args) : index_(loadModule(module, args)) {}
  ~LoadedModule() { unload(); }
  bool ok() const { return index_.has_value(); }
  // Returns once the module is gone. The server answers the request before
  // it carries it out, and a pipe source removes its FIFO only then: in a
  // test's temporary folder, that removal could come while the folder is
  // being removed, and keep the folder from going.
  void unload() {
    if (!index_) return;
    const std::string index = *index_;
    index_.reset();
    if (!pactl({"unload-module", QString::fromStdString(index)})) return;
    QElapsedTimer clock;  // a bound for a server that never does it, not a measure
    clock.start();
    while (moduleListed(index) && clock.elapsed() < 20000) QThread::msleep(5);
  }

 private:
  std::optional<std::string> index_;
};

// Spins Qt's event loop (main-thread deliveries) until `done` holds; false
// after `timeoutMs`, a bound for completion only.
inline bool waitUntil(const std::function<bool()>& done, int timeoutMs = 20000) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(2);
  }
  return true;
}

// The known content of the 8-channel test microphone: never zero, exact in
// float and in 24-bit integers, different on every channel, and repeating
// only after more than 10 seconds, so a stretch of it tells its frame.
inline float knownSample(int64_t frame, int channel) {
  const int64_t v = 1 + (frame * (channel + 1) + int64_t(channel) * 977) % 4194000;
  return float(v) / 8388608.0f;
}

// Feeds a pipe source's FIFO with the known content, 10 ms per write, paced by
// the host clock so that the source sees real-time audio. Nothing is ever
// dropped, so the content stays continuous. A pipe source reads its FIFO only
// while something records from it: start a recording first, or the FIFO fills
// and the source later gets the backlog in one burst.
class FifoFeeder {
 public:
  FifoFeeder(std::string path, int channels) : path_(std::move(path)), channels_(channels) {}
  ~FifoFeeder() { stop(); }
  bool start() {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd_ < 0) return false;
    thread_ = std::thread([this] { run(); });
    return true;
  }
  void stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int64_t framesWritten() const { return written_.load(); }
  // The frames at which the feeder fell more than 20 ms behind real time (a
  // thread kept from running on a loaded machine, a source that stopped
  // reading): the source went without audio until the backlog came.
  std::vector<int64_t> lateFrames() const {
    std::lock_guard lock(mutex_);
    return lateAt_;
  }

 private:
  void run() {
    constexpr int kChunk = 480;
    std::vector<float> chunk(size_t(kChunk) * size_t(channels_));
    const int64_t start = Clocks::hostNanos();
    int64_t frame = 0;
    bool wasLate = false;
    while (running_) {
      for (int f = 0; f < kChunk; ++f)
        for (int c = 0; c < channels_; ++c) chunk[size_t(f * channels_ + c)] = knownSample(frame + f, c);
      const char* p = reinterpret_cast<const char*>(chunk.data());
      size_t left = chunk.size() * sizeof(float);
      while (left > 0 && running_) {
        ssize_t n = ::write(fd_, p, left);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
          // Full: wait for the source to read, never dropping, and never so
          // long that stop() could not end the thread.
          pollfd pfd{fd_, POLLOUT, 0};
          ::poll(&pfd, 1, 50);
          continue;
        }
        if (n < 0 && errno == EPIPE) {  // the source closed its end: open again
          ::close(fd_);
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
          fd_ = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK);
          if (fd_ < 0) return;
          continue;
        }
        if (n <= 0) return;
        p += n;
        left -= size_t(n);
      }
      frame += kChunk;
      written_ = frame;
      const int64_t due = start + frame * 1'000'000'000 / 48000;
      const int64_t wait = due - Clocks::hostNanos();
      if (wait > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(wait));
      const bool late = wait < -kLateNanos;
      if (late && !wasLate) {
        std::lock_guard lock(mutex_);
        lateAt_.push_back(frame);
      }
      wasLate = late;
    }
  }

  std::string path_;
  int channels_;
  int fd_ = -1;
  std::atomic<bool> running_{true};
  std::atomic<int64_t> written_{0};
  static constexpr int64_t kLateNanos = 20'000'000;
  mutable std::mutex mutex_;
  std::vector<int64_t> lateAt_;
  std::thread thread_;
};

// A player sending the known content (two channels) to the default output,
// as any program of the computer would: pacat reads it from a FIFO at `fifo`
// that `feeder` (made here) fills in real time. False when it can't start.
inline bool startKnownContentPlayer(const QString& fifo, ChildProcess& pacat, std::unique_ptr<FifoFeeder>& feeder) {
  if (runTool("mkfifo", {fifo}).exitCode != 0) return false;
  if (!pacat.start("pacat", {"--playback", "--raw", "--format=float32le", "--rate=48000", "--channels=2",
                             "--client-name=TestPlayer", fifo}))
    return false;
  feeder = std::make_unique<FifoFeeder>(fifo.toStdString(), 2);
  // The FIFO opens for writing once pacat has it open for reading.
  return waitUntil([&] { return feeder->start(); }, 20000);
}

// A sound server of a test's own (not the one scripts/test starts), which the
// test starts, stops and starts again at one address. Stopped by its process
// id when it goes.
class PrivateSoundServer {
 public:
  PrivateSoundServer() { ::chmod(dir_.path().toUtf8().constData(), 0700); }
  ~PrivateSoundServer() { stop(); }
  // "unix:<socket>", for PULSE_SERVER.
  QString address() const { return "unix:" + dir_.filePath("native"); }
  // Starts the daemon with one null sink and waits until it answers.
  bool start(const QString& sinkName, const QString& description) {
    return start({"module-null-sink sink_name=" + sinkName + " sink_properties=device.description=" + description});
  }
  // Starts the daemon with these modules (each a module name and its
  // arguments, in the order loaded) and waits until it answers.
  bool start(const QStringList& modules) {
    const QString dir = dir_.path();
    QStringList args = {"XDG_RUNTIME_DIR=" + dir, "HOME=" + dir, "pulseaudio", "-n", "--daemonize=no",
                        "--exit-idle-time=-1", "--use-pid-file=no", "--disallow-exit=no",
                        "--log-target=file:" + dir + "/daemon.log",
                        "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + dir + "/native"};
    for (const auto& module : modules) args << "-L" << module;
    const bool started = daemon_.start("env", args, ChildProcess::Output::Discard);
    if (!started) return false;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 30000) {
      if (runTool("pactl", {"--server=" + address(), "info"}, 10000).ok()) return true;
      QThread::msleep(50);
    }
    return false;
  }
  void stop() { daemon_.stop(); }
  // Ends the daemon at once, as a crash would: nothing of it says goodbye.
  void kill() {
    if (daemon_.started()) ::kill(daemon_.pid(), SIGKILL);
    daemon_.stop();
  }
  // The daemon's own folder (its socket, log and anything a test puts there).
  QString folder() const { return dir_.path(); }

 private:
  QTemporaryDir dir_;
  ChildProcess daemon_;
};

// Sets an environment variable for a test's time.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const QByteArray& value) : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name)) {
    qputenv(name, value);
  }
  ~ScopedEnv() {
    if (had_)
      qputenv(name_, old_);
    else
      qunsetenv(name_);
  }

 private:
  const char* name_;
  bool had_;
  QByteArray old_;
};

}  // namespace trovix::testing
