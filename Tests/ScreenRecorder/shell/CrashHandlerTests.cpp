#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <csignal>
#include <memory>

#include "ScreenRecorder/shell/CrashHandler.h"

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

}  // namespace
}  // namespace trovix
