#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <thread>
#include <unistd.h>

#include "Platform/system/Log.h"
#include "Platform/system/StderrLines.h"

namespace trovix {
namespace {

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Log::setStderrEnabled(false);
    Log::clearMemory();
  }
  void TearDown() override { Log::setStderrEnabled(true); }
};

TEST_F(LogTest, MemorySinkKeepsFormattedLinesWithCategoryAndLevel) {
  Log pacer("ScreenBeat");
  Log audio("Audio");
  pacer.info("tick %d of %s", 3, "grid");
  audio.notice("rate %.1f Hz", 48000.0);
  pacer.error("lost %u frames (%s)", 2u, "late");

  const auto entries = Log::memoryEntries();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].subsystem, "com.pellowmarsh.screenrecorder.v2");
  EXPECT_EQ(entries[0].category, "ScreenBeat");
  EXPECT_EQ(entries[0].level, Log::Level::Info);
  EXPECT_EQ(entries[0].message, "tick 3 of grid");
  EXPECT_EQ(entries[1].category, "Audio");
  EXPECT_EQ(entries[1].level, Log::Level::Default);
  EXPECT_EQ(entries[1].message, "rate 48000.0 Hz");
  EXPECT_EQ(entries[2].level, Log::Level::Error);
  EXPECT_EQ(Log::memoryMessages("ScreenBeat"),
            (std::vector<std::string>{"tick 3 of grid", "lost 2 frames (late)"}));

  EXPECT_EQ(Log::formatLine(entries[2]), "com.pellowmarsh.screenrecorder.v2 [ScreenBeat] error: lost 2 frames (late)");
  EXPECT_EQ(Log::formatLine(entries[1]), "com.pellowmarsh.screenrecorder.v2 [Audio] default: rate 48000.0 Hz");

  Log::clearMemory();
  EXPECT_TRUE(Log::memoryEntries().empty());
}

TEST_F(LogTest, LongMessagesAreNotCut) {
  const std::string word(3000, 'w');
  Log("Long").notice("<%s>", word.c_str());
  const auto msgs = Log::memoryMessages("Long");
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0], "<" + word + ">");
}

TEST_F(LogTest, ConcurrentWritersLoseNothing) {
  constexpr int kThreads = 4, kLines = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      Log log("Thread" + std::to_string(t));
      for (int i = 0; i < kLines; ++i) log.info("%d", i);
    });
  for (auto& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) {
    const auto msgs = Log::memoryMessages("Thread" + std::to_string(t));
    ASSERT_EQ(msgs.size(), size_t(kLines));
    for (int i = 0; i < kLines; ++i) EXPECT_EQ(msgs[size_t(i)], std::to_string(i));
  }
}

// Standard error on the write end of a pipe for the test's length; SIGPIPE is
// held back on this thread meanwhile (the application ignores it
// process-wide), and one it raised is taken before the thread goes on.
class StderrOnAPipe {
 public:
  StderrOnAPipe() {
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &oldMask_);
    if (::pipe2(ends_, O_CLOEXEC) != 0) return;
    savedStderr_ = ::dup(STDERR_FILENO);
    ::dup2(ends_[1], STDERR_FILENO);
    Log::setStderrEnabled(true);
  }
  ~StderrOnAPipe() {
    Log::setStderrEnabled(false);
    // What the writer still holds goes to this pipe, not the test's own
    // standard error.
    StderrLines::drain(std::chrono::seconds(60));
    if (savedStderr_ >= 0) {
      ::dup2(savedStderr_, STDERR_FILENO);
      ::close(savedStderr_);
    }
    closeReader();
    if (ends_[1] >= 0) ::close(ends_[1]);
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    const timespec now{0, 0};
    while (sigtimedwait(&pipeSignal, nullptr, &now) == SIGPIPE) {
    }
    pthread_sigmask(SIG_SETMASK, &oldMask_, nullptr);
  }
  bool ok() const { return savedStderr_ >= 0; }
  void closeReader() {
    if (ends_[0] >= 0) ::close(ends_[0]);
    ends_[0] = -1;
  }
  // Fills the pipe and makes its write end non-blocking, as another program
  // sharing a log pipe may leave it; how many bytes it took.
  size_t fill() {
    ::fcntl(STDERR_FILENO, F_SETFL, ::fcntl(STDERR_FILENO, F_GETFL) | O_NONBLOCK);
    const std::string block(4096, 'x');
    size_t filled = 0;
    ssize_t n;
    while ((n = ::write(STDERR_FILENO, block.data(), block.size())) > 0) filled += size_t(n);
    while (::write(STDERR_FILENO, block.data(), 1) > 0) ++filled;
    return filled;
  }
  // Reads until `bytes` have come, for a minute at most.
  std::string read(size_t bytes) {
    std::string all;
    char buffer[65536];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (all.size() < bytes && std::chrono::steady_clock::now() < deadline) {
      pollfd p{ends_[0], POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const ssize_t n = ::read(ends_[0], buffer, std::min(sizeof buffer, bytes - all.size()));
      if (n <= 0) break;
      all.append(buffer, size_t(n));
    }
    return all;
  }

 private:
  int ends_[2] = {-1, -1};
  int savedStderr_ = -1;
  sigset_t oldMask_{};
};

// A reader that has gone or stopped reading (a full pipe another program made
// non-blocking) never holds the caller: it goes on at once, with its errno as
// it was, and the memory sink has every line. Lines that waited for a reader
// that stopped arrive whole and in order once it reads again.
TEST_F(LogTest, AReaderThatIsGoneOrStoppedNeverHoldsTheCaller) {
  enum class Fault { readerGone, pipeFull };
  for (const Fault fault : {Fault::readerGone, Fault::pipeFull}) {
    SCOPED_TRACE(fault == Fault::readerGone ? "reader gone" : "pipe full");
    Log::clearMemory();
    StderrOnAPipe pipe;
    ASSERT_TRUE(pipe.ok());
    size_t filled = 0;
    if (fault == Fault::readerGone) pipe.closeReader();
    else filled = pipe.fill();

    Log log("Dropped");
    const auto begun = std::chrono::steady_clock::now();
    std::string lines;
    for (int i = 0; i < 100; ++i) {
      errno = EINTR;
      log.error("line %d", i);
      ASSERT_EQ(errno, EINTR) << "the caller's errno is kept";
      lines += "com.pellowmarsh.screenrecorder.v2 [Dropped] error: line " + std::to_string(i) + "\n";
    }
    // A generous bound: a writer that waited would be held forever.
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(30));
    EXPECT_EQ(Log::memoryMessages("Dropped").size(), 100u);

    if (fault == Fault::pipeFull) {
      EXPECT_EQ(pipe.read(filled + lines.size()), std::string(filled, 'x') + lines);
    }
  }
}

}  // namespace
}  // namespace trovix
