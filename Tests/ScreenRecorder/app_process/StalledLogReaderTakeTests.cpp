// The application on the real services (an X server of the test's own, the
// sound server scripts/test starts) with its standard error on a pipe that
// stays open and is never read, as with `trovix 2>&1 | less` left at a page or
// a terminal stopped with Ctrl-S. The pipe is full before the program writes
// its first line. The take is made through the window as a user makes it; the
// files it leaves are read back.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include "ScreenRecorder/app_process/WindowTake.h"

namespace trovix::testing {
namespace {

// A pipe of one page, filled to the last byte, its write end blocking again
// (as a shell hands it over); the reader end stays open and unread.
class FullPipe {
 public:
  FullPipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    read_ = ends[0];
    write_ = ends[1];
    ::fcntl(write_, F_SETPIPE_SZ, 4096);
    const int flags = ::fcntl(write_, F_GETFL);
    ::fcntl(write_, F_SETFL, flags | O_NONBLOCK);
    const QByteArray block(4096, 'x');
    ssize_t n;
    while ((n = ::write(write_, block.constData(), size_t(block.size()))) > 0) filled_ += size_t(n);
    while (::write(write_, "x", 1) == 1) ++filled_;
    ::fcntl(write_, F_SETFL, flags);
  }
  ~FullPipe() {
    closeWrite();
    if (read_ >= 0) ::close(read_);
  }
  bool ok() const { return write_ >= 0 && filled_ > 0; }
  int writeEnd() const { return write_; }
  void closeWrite() {
    if (write_ >= 0) ::close(write_);
    write_ = -1;
  }
  // What the pipe holds beyond the test's own fill, once every writer has
  // closed it.
  QByteArray beyondFill() {
    QByteArray all;
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(read_, buffer, sizeof buffer)) > 0) all.append(buffer, n);
    return all.mid(qsizetype(filled_));
  }

 private:
  int read_ = -1, write_ = -1;
  size_t filled_ = 0;
};

// The program logs from its first moment (the toolkit, the recorder, the
// screen beat every second) into a pipe nobody reads: its window shows, a take
// with computer audio starts and runs, SIGTERM finishes it and ends the
// program; the movie has its index, every WAV its header, the default output
// is back where it was and the clean-exit flag is cleared. Not a byte went
// into the pipe, so not part of a line either.
TEST(StalledLogReaderTest, ATakeRunsAndSigtermEndsItWhileNobodyReadsTheLog) {
  TROVIX_REQUIRE_PULSE();
  if (const std::string missing = missingForWindowTake(); !missing.empty()) GTEST_SKIP() << missing;
  WindowTakeStage stage;
  ASSERT_NO_FATAL_FAILURE(stage.prepare());
  OwnDisplay& display = stage.display;
  AppHome& home = stage.home;
  FullPipe log;
  ASSERT_TRUE(log.ok());
  ChildProcess app;
  app.setErrorTo(log.writeEnd());
  ASSERT_TRUE(app.start(QStringLiteral("env"),
                        home.command(display.name(), QStringLiteral("env"),
                                     {QStringLiteral("TROVIX_STARTUP_PROBE=1"), QStringLiteral(TROVIX_APP)},
                                     QStringLiteral("linux")),
                        ChildProcess::Output::Discard));
  log.closeWrite();

  MainWindowOnDisplay window(display.name());
  const QString takes = home.path(QStringLiteral("Videos"));
  ASSERT_NO_FATAL_FAILURE(startTakeWithComputerAudio(app, window, takes, [] { return true; }));
  // Three seconds more.
  const qint64 running = wavBytes(takes);
  waitWhileRunning(app, [&] { return app.finished() || wavBytes(takes) > running + 3 * kWavSecond; }, 120000);
  ASSERT_FALSE(app.finished());
  ASSERT_GT(wavBytes(takes), running + 3 * kWavSecond) << "the take stopped growing";

  ASSERT_NO_FATAL_FAILURE(endTakeWithSignal(app, SIGTERM, stage, takes, 4));
  EXPECT_EQ(log.beyondFill(), QByteArray()) << "the pipe was not full";
}

}  // namespace
}  // namespace trovix::testing
