#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "Platform/system/Log.h"
#include "ScreenRecorder/shell/CrashHandler.h"
#include "support/ForkedChild.h"

namespace trovix {
namespace {

TEST(CrashHandler, ReportNamesCarryTheUtcDateAndTime) {
  char name[64];
  struct Case {
    long long seconds;
    const char* expected;
  } cases[] = {
      {0, "Trovix-1970-01-01-000000.crash"},
      {1797243300, "Trovix-2026-12-14-101500.crash"},
      {951782400, "Trovix-2000-02-29-000000.crash"},
      {4102444799, "Trovix-2099-12-31-235959.crash"},
  };
  for (const auto& c : cases) {
    CrashHandler::fileName(c.seconds, name, sizeof name);
    EXPECT_STREQ(name, c.expected);
  }
}

TEST(CrashHandlerDeathTest, AFatalSignalLeavesAReportAndStillEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The dying child runs this test again from the start: it finds the folder
  // through the environment the parent set.
  std::unique_ptr<QTemporaryDir> dir;
  if (qEnvironmentVariableIsEmpty("TROVIX_CRASH_TEST_DIR")) {
    dir = std::make_unique<QTemporaryDir>();
    qputenv("TROVIX_CRASH_TEST_DIR", dir->path().toUtf8());
  }
  const QString folder = qEnvironmentVariable("TROVIX_CRASH_TEST_DIR") + "/crash-reports";
  EXPECT_EXIT(
      {
        CrashHandler::install(folder, "1.2", "45");
        std::raise(SIGSEGV);
      },
      ::testing::KilledBySignal(SIGSEGV), "");
  const QStringList reports = QDir(folder).entryList({"Trovix-*.crash"}, QDir::Files);
  ASSERT_EQ(reports.size(), 1);
  QFile f(folder + "/" + reports[0]);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray text = f.readAll();
  EXPECT_TRUE(text.startsWith("Trovix crashed: SIGSEGV (signal 11)\nVersion: 1.2 (45)\n")) << text.toStdString();
  EXPECT_TRUE(text.contains("Backtrace:\n"));
  EXPECT_EQ(QFileInfo(f).permissions() & (QFile::ReadOther | QFile::ReadGroup), 0) << "private to the user";
  qunsetenv("TROVIX_CRASH_TEST_DIR");
}

// A child with the handler installed and its standard error on `err`: it
// runs `body`, then aborts. It leaves no core file.
pid_t forkCrashing(int err, const QString& folder, const std::function<void()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    ::dup2(err, STDERR_FILENO);
    Log::setStderrEnabled(true);
    if (!CrashHandler::install(folder, "1.2", "45")) ::_exit(2);
    body();
    std::abort();
  }
  return pid;
}

// A bound for a loaded machine, not a measure.
constexpr int kBoundMs = 60000;

std::string crashLine(const std::string& message) {
  return Log::formatLine({Log::kSubsystem, "Crash", Log::Level::Error, message}) + "\n";
}

using testing::exitWithin;
using testing::readUntil;

enum class LoggedOn { theCrashingThread, anotherThread };

// A line logged just before a crash is on standard error: the handler writes
// out the lines the log still holds before the report and the signal's own
// end. 50 children a case, each logging one line and aborting at once; every
// one of them ends by SIGABRT with that line, whole and once, on standard
// error.
TEST(CrashHandlerTest, TheLastLineLoggedBeforeACrashReachesStandardError) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString folder = dir.filePath("crash-reports");
  constexpr int kRuns = 50;
  for (const LoggedOn loggedOn : {LoggedOn::theCrashingThread, LoggedOn::anotherThread}) {
    SCOPED_TRACE(loggedOn == LoggedOn::theCrashingThread ? "logged on the crashing thread" : "logged on another thread");
    int lost = 0;
    std::string example;
    for (int run = 0; run < kRuns; ++run) {
      const std::string message = "the last line before crash " + std::to_string(run);
      int ends[2];
      ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
      const pid_t child = forkCrashing(ends[1], folder, [&] {
        Log log("Crash");
        if (loggedOn == LoggedOn::anotherThread) std::thread([&] { log.error("%s", message.c_str()); }).join();
        else log.error("%s", message.c_str());
      });
      ::close(ends[1]);
      std::string err;
      EXPECT_TRUE(readUntil(ends[0], err, kBoundMs)) << "run " << run << ": standard error was not closed";
      ::close(ends[0]);
      ASSERT_EQ(exitWithin(child, kBoundMs), 128 + SIGABRT) << "run " << run << ": " << err;
      if (err != crashLine(message)) {
        ++lost;
        example = err;
      }
    }
    EXPECT_EQ(lost, 0) << "runs of " << kRuns << " whose standard error was not the line, e.g. \"" << example << "\"";
  }
}

// A line longer than a pipe's atomic write, which the writer has half
// written into a pipe another program made non-blocking (it waits for room
// there) when the crash comes, is completed from where the writer left it:
// the reader, reading again, gets it whole and once.
TEST(CrashHandlerTest, ALineTheWriterHadHalfWrittenIsCompletedOnce) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // Two pages, both full; one of them read: a page of room.
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
  ASSERT_EQ(::fcntl(ends[1], F_SETPIPE_SZ, 2 * 4096), 2 * 4096);
  const std::string fill(2 * 4096, 'x');
  ASSERT_EQ(::write(ends[1], fill.data(), fill.size()), ssize_t(fill.size()));
  char page[4096];
  ASSERT_EQ(::read(ends[0], page, sizeof page), ssize_t(sizeof page));
  ::fcntl(ends[0], F_SETFL, ::fcntl(ends[0], F_GETFL) & ~O_NONBLOCK);

  const std::string message = "half written " + std::string(3 * 4096, 'h');
  int halfOut[2];
  ASSERT_EQ(::pipe2(halfOut, O_CLOEXEC), 0);
  const pid_t child = forkCrashing(ends[1], dir.filePath("crash-reports"), [&] {
    Log("Crash").error("%s", message.c_str());
    // Until the writer has put part of it into the pipe.
    int queued = 0;
    while (::ioctl(STDERR_FILENO, FIONREAD, &queued) == 0 && queued <= 4096) ::usleep(1000);
    const char half = 1;
    if (::write(halfOut[1], &half, 1) != 1) ::_exit(3);
  });
  ::close(ends[1]);
  ::close(halfOut[1]);
  std::string said;
  const bool halfWritten = readUntil(halfOut[0], said, kBoundMs, 1) && said.size() == 1;
  ::close(halfOut[0]);
  if (!halfWritten) ::kill(child, SIGKILL);
  ASSERT_TRUE(halfWritten) << "the writer put nothing of the line into the pipe";

  std::string err;
  EXPECT_TRUE(readUntil(ends[0], err, kBoundMs)) << "standard error was not closed";
  ::close(ends[0]);
  EXPECT_EQ(exitWithin(child, kBoundMs), 128 + SIGABRT);
  const std::string expected = std::string(4096, 'x') + crashLine(message);
  EXPECT_EQ(err.size(), expected.size());
  EXPECT_TRUE(err == expected) << "not the line whole and once after the fill: ..."
                               << err.substr(err.size() - std::min<size_t>(err.size(), 80));
}

// A crash while nobody reads standard error (a full pipe, left open) still
// ends the process by its signal, with its report: the handler waits for the
// log a bounded time only.
TEST(CrashHandlerTest, ACrashWhileNobodyReadsTheLogStillEndsWithItsReport) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString folder = dir.filePath("crash-reports");
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
  const std::string block(4096, 'x');
  while (::write(ends[1], block.data(), block.size()) > 0) {
  }
  while (::write(ends[1], "x", 1) == 1) {
  }
  ::fcntl(ends[1], F_SETFL, ::fcntl(ends[1], F_GETFL) & ~O_NONBLOCK);
  const pid_t child = forkCrashing(ends[1], folder, [] { Log("Crash").error("a line nobody reads"); });
  ::close(ends[1]);
  EXPECT_EQ(exitWithin(child, kBoundMs), 128 + SIGABRT) << "the crash was held by the full pipe";
  EXPECT_EQ(QDir(folder).entryList({"Trovix-*.crash"}, QDir::Files).size(), 1);
  ::close(ends[0]);
}

}  // namespace
}  // namespace trovix
