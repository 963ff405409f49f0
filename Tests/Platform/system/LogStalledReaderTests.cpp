// Standard error on a pipe whose reader stalls. The logging runs in a forked
// child with its standard error on the pipe, so that a logger that is held
// shows as a child that does not end (and is killed) rather than a test that
// hangs; the child ends with std::exit, as a program does.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Platform/system/Log.h"
#include "Platform/writer/WriterError.h"
#include "support/ForkedChild.h"

extern "C" {
#include <libavutil/log.h>
}

namespace trovix {
namespace {

using testing::exitWithin;
using testing::readUntil;

// A bound for a loaded machine, not a measure: a held logger never ends.
constexpr int kBoundMs = 60000;

std::string line(const std::string& category, const std::string& message) {
  return Log::formatLine({Log::kSubsystem, category, Log::Level::Default, message});
}

void setNonBlocking(int fd, bool on) {
  const int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK);
}

// A pipe of `pages` pages (the system's page being 4096 bytes), closed on exec.
struct SmallPipe {
  int read = -1, write = -1;
  int size = 0;
  explicit SmallPipe(int pages = 1) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    read = ends[0];
    write = ends[1];
    ::fcntl(write, F_SETPIPE_SZ, 4096 * pages);
    size = ::fcntl(write, F_GETPIPE_SZ);
  }
  ~SmallPipe() {
    closeWrite();
    if (read >= 0) ::close(read);
  }
  void closeWrite() {
    if (write >= 0) ::close(write);
    write = -1;
  }
};

// Runs `body` in a forked child whose standard error is `err`, logging to it
// on; the child ends with std::exit(body()).
pid_t forkLogging(int err, const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(err, STDERR_FILENO);
    Log::setStderrEnabled(true);
    std::exit(body());
  }
  return pid;
}

// Whatever `got` holds is whole lines, each one of `expected` and none twice;
// with `all`, every one of them.
void expectWholeLinesOf(const std::string& got, const std::set<std::string>& expected, bool all) {
  EXPECT_TRUE(got.empty() || got.back() == '\n') << "a cut line at the end: ..." << got.substr(got.size() - std::min<size_t>(got.size(), 80));
  std::set<std::string> seen;
  size_t from = 0;
  while (from < got.size()) {
    size_t end = got.find('\n', from);
    if (end == std::string::npos) end = got.size();
    const std::string one = got.substr(from, end - from);
    EXPECT_TRUE(expected.count(one)) << "not a line logged (" << one.size() << " bytes): " << one.substr(0, 120) << " ... "
                                     << one.substr(one.size() - std::min<size_t>(one.size(), 60));
    EXPECT_TRUE(seen.insert(one).second) << "twice: " << one.substr(0, 120);
    from = end + 1;
  }
  if (all) {
    EXPECT_EQ(seen.size(), expected.size()) << "lines missing";
  }
}

// The pipe is non-blocking (as a program sharing the descriptor may leave it)
// and has one page of room when a line of 8000 bytes is logged, so that a
// write takes only part of it, then lines
// of many lengths, some longer than the pipe, from three threads at once. The
// reader begins only when all of them have been logged, and the child ends
// once the reader has had as many bytes as were logged (or the bound has
// passed). What the reader got is whole lines, each one of those logged and
// all of them.
TEST(LogStalledReaderTest, LinesToAPipeThatFillsMidLineArriveWhole) {
  SmallPipe pipe(2);
  ASSERT_GE(pipe.write, 0);
  setNonBlocking(pipe.write, true);
  std::set<std::string> expected;
  // Every page but the last full, with lines of a page each.
  for (int k = 0; k < pipe.size / 4096 - 1; ++k) {
    std::string fill = "fill " + std::to_string(k) + " ";
    fill.resize(4095, 'f');
    expected.insert(fill);
    fill += '\n';
    ASSERT_EQ(::write(pipe.write, fill.data(), fill.size()), ssize_t(fill.size()));
  }
  constexpr int kThreads = 3, kLines = 10;
  auto message = [](int thread, int i) {
    std::string m = "thread " + std::to_string(thread) + " line " + std::to_string(i) + " ";
    m.resize(size_t(((i * 7 + thread * 3) % 10) * 700 + 20), char('a' + thread));
    return m;
  };
  const std::string first = "first " + std::string(8000, 'z');
  expected.insert(line("Stall", first));
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kLines; ++i) expected.insert(line("Stall", message(t, i)));
  expected.insert(line("Stall", "last"));

  size_t expectedBytes = 0;
  for (const std::string& one : expected) expectedBytes += one.size() + 1;

  int logged[2], go[2];
  ASSERT_EQ(::pipe2(logged, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
  const pid_t child = forkLogging(pipe.write, [&] {
    ::close(go[1]);
    Log log("Stall");
    log.notice("%s", first.c_str());
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        for (int i = 0; i < kLines; ++i) log.notice("%s", message(t, i).c_str());
      });
    for (auto& t : threads) t.join();
    log.notice("last");
    const char done = 1;
    if (::write(logged[1], &done, 1) != 1) return 1;
    char ended;
    return ::read(go[0], &ended, 1) == 0 ? 0 : 1;
  });
  ASSERT_GT(child, 0);
  ::close(logged[1]);
  ::close(go[0]);
  pipe.closeWrite();
  std::string said;
  const bool saidDone = readUntil(logged[0], said, kBoundMs, 1) && said.size() == 1;
  ::close(logged[0]);
  if (!saidDone) ::kill(child, SIGKILL);
  ASSERT_TRUE(saidDone) << "the child was held while logging";

  std::string got;
  EXPECT_TRUE(readUntil(pipe.read, got, kBoundMs, expectedBytes)) << "not everything logged arrived";
  ::close(go[1]);
  EXPECT_EQ(exitWithin(child, kBoundMs), 0);
  EXPECT_TRUE(readUntil(pipe.read, got, kBoundMs)) << "the pipe was not closed";
  expectWholeLinesOf(got, expected, true);
}

// A thread logs 10,000 lines, and FFmpeg says 1,000 errors (as a writer
// thread's encoder does), to a pipe that is full from the start and never
// read (a blocking one, as a shell hands it over): it goes on at once, and the
// program ends; nothing, not a part of a line, went into the pipe.
TEST(LogStalledReaderTest, AFullPipeNobodyReadsNeverHoldsALoggingThreadOrTheExit) {
  SmallPipe pipe;
  ASSERT_GE(pipe.write, 0);
  setNonBlocking(pipe.write, true);
  std::string fill;
  const std::string block(4096, 'x');
  ssize_t n;
  while ((n = ::write(pipe.write, block.data(), block.size())) > 0) fill.append(block, 0, size_t(n));
  while (::write(pipe.write, "y", 1) == 1) fill += 'y';
  setNonBlocking(pipe.write, false);

  int logged[2];
  ASSERT_EQ(::pipe2(logged, O_CLOEXEC), 0);
  const pid_t child = forkLogging(pipe.write, [&] {
    Log::clearMemory();
    std::thread([] {
      Log log("Unread");
      for (int i = 0; i < 10000; ++i) log.error("line %d of a log nobody reads", i);
      WriterError::quietFFmpegLogging();
      for (int i = 0; i < 1000; ++i) av_log(nullptr, AV_LOG_ERROR, "encoder error %d nobody reads\n", i);
    }).join();
    const char done = 1;
    if (::write(logged[1], &done, 1) != 1) return 1;
    return Log::memoryMessages("Unread").size() == 10000 ? 0 : 2;
  });
  ASSERT_GT(child, 0);
  ::close(logged[1]);
  EXPECT_EQ(exitWithin(child, kBoundMs), 0) << "the logging thread or the exit was held by the full pipe";
  std::string said;
  EXPECT_TRUE(readUntil(logged[0], said, kBoundMs, 1) && said.size() == 1) << "the logging thread did not return";
  ::close(logged[0]);

  pipe.closeWrite();
  std::string got;
  ASSERT_TRUE(readUntil(pipe.read, got, kBoundMs));
  EXPECT_EQ(got.size(), fill.size());
  EXPECT_TRUE(got == fill) << "something went into the full pipe";
}

// A reader that takes 512 bytes every 100 ms (a slow log collector) keeps the
// writer moving on without ever catching up with a full queue. The program
// logs that much, then ends with std::exit: the exit waits for the log a
// bounded time (two seconds), however the reader trickles, so the child ends
// within a few seconds of its exit, not after the minute the queue takes to
// trickle out. What the reader got, then and after, is whole lines, each one
// of those logged.
TEST(LogStalledReaderTest, AReaderThatTricklesHoldsTheExitOnlyForItsBound) {
  SmallPipe pipe;
  ASSERT_GE(pipe.write, 0);
  constexpr int kLines = 400;  // of 1,000 bytes: more than the queue holds
  auto message = [](int i) {
    std::string m = "trickled " + std::to_string(i) + " ";
    m.resize(1000, 't');
    return m;
  };
  std::set<std::string> expected;
  for (int i = 0; i < kLines; ++i) expected.insert(line("Trickle", message(i)));

  int exiting[2];
  ASSERT_EQ(::pipe2(exiting, O_CLOEXEC), 0);
  const pid_t child = forkLogging(pipe.write, [&] {
    Log log("Trickle");
    for (int i = 0; i < kLines; ++i) log.notice("%s", message(i).c_str());
    const char done = 1;
    return ::write(exiting[1], &done, 1) == 1 ? 0 : 1;
  });
  ASSERT_GT(child, 0);
  ::close(exiting[1]);
  pipe.closeWrite();

  std::atomic<bool> childEnded{false};
  std::string got;
  std::thread reader([&] {
    char buffer[512];
    while (!childEnded) {
      const ssize_t n = ::read(pipe.read, buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, size_t(n));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  std::string said;
  const bool saidExiting = readUntil(exiting[0], said, kBoundMs, 1) && said.size() == 1;
  ::close(exiting[0]);
  const auto exitBegun = std::chrono::steady_clock::now();
  const std::optional<int> status = exitWithin(child, kBoundMs * 2);
  const auto exitTook = std::chrono::steady_clock::now() - exitBegun;
  childEnded = true;
  reader.join();
  ASSERT_TRUE(saidExiting) << "the child was held while logging";
  EXPECT_EQ(status, 0);
  // Two seconds and what a loaded machine adds; the queue alone takes 50 s
  // to trickle out.
  EXPECT_LT(exitTook, std::chrono::seconds(15))
      << "the exit took " << std::chrono::duration_cast<std::chrono::milliseconds>(exitTook).count() << " ms";
  EXPECT_TRUE(readUntil(pipe.read, got, kBoundMs)) << "the pipe was not closed";
  expectWholeLinesOf(got, expected, false);
}

}  // namespace
}  // namespace trovix
