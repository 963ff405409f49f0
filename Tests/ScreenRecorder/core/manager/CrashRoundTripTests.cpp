#include <csignal>

#include "RecorderTestSupport.h"
#include "ScreenRecorder/core/services/CrashReports.h"
#include "ScreenRecorder/shell/CrashHandler.h"

using namespace trovix;
using namespace trovix::testing;

namespace {

// A process that really crashes leaves a report; the next launch offers it,
// and the launch after a clean quit does not.
TEST_F(RecorderTest, ACrashedRunsReportIsOfferedByTheNextLaunchOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The dying child runs this test again from the start: it writes where the
  // parent's launch will look.
  if (qEnvironmentVariableIsEmpty("TROVIX_CRASH_TEST_DIR")) {
    qputenv("TROVIX_CRASH_TEST_DIR", CrashReports::folder().toUtf8());
  }
  const QString folder = qEnvironmentVariable("TROVIX_CRASH_TEST_DIR");
  defaults().set("trovixWasRunning", true);  // the crashed run never cleared it
  EXPECT_EXIT(
      {
        // The child ends in the abort, before its destructors run: the folder
        // its own run of the fixture made goes now, or it would stay behind.
        Defaults::standard().removeFileAndStopWriting();
        home_.remove();
        CrashHandler::install(folder, "0.1.0", "7");
        std::abort();
      },
      ::testing::KilledBySignal(SIGABRT), "");
  qunsetenv("TROVIX_CRASH_TEST_DIR");

  auto& r = makeRecorder();
  settle();
  ASSERT_TRUE(r.pendingCrashReport());
  EXPECT_TRUE(r.pendingCrashReport()->startsWith("Trovix crashed: SIGABRT (signal 6)\nVersion: 0.1.0 (7)\n"))
      << r.pendingCrashReport()->toStdString();

  recorder_.reset();
  defaults().set("trovixWasRunning", false);  // this run quit cleanly
  auto& again = makeRecorder();
  settle();
  EXPECT_EQ(again.pendingCrashReport(), std::nullopt);
}

}  // namespace
