// Trovix started without any X display: one sentence saying what is missing
// and how to run it, and a non-zero exit, instead of Qt's abort.
#include <gtest/gtest.h>

#include <QString>
#include <string>

#include "ScreenRecorder/app/DisplayCheck.h"
#include "support/ChildProcess.h"
#include "support/EnvSetting.h"

namespace trovix::testing {
namespace {

TEST(StartupWithoutDisplay, TheApplicationSaysWhatIsMissingAndEndsWithAFailure) {
  struct Case {
    const char* display;
    const char* sentence;
  };
  for (const Case& c : {Case{nullptr, "Trovix needs an X display, and DISPLAY is not set: start it from an X11 desktop "
                                       "session (or, on a Wayland desktop, with XWayland running).\n"},
                        Case{":97", "Trovix needs an X display, and the display \":97\" named by DISPLAY does not "
                                    "answer: start it from a running X11 desktop session, with DISPLAY naming that "
                                    "session's display.\n"}}) {
    SCOPED_TRACE(c.display ? c.display : "(unset)");
    EnvSetting display("DISPLAY", c.display);
    EnvSetting qpa("QT_QPA_PLATFORM", nullptr);  // the tests' offscreen choice: the application's own default
    const auto run = runTool(TROVIX_APP, {}, 60000);
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exitCode, 1) << "ended by itself (not by a signal) with a failure";
    EXPECT_EQ(QString::fromUtf8(run.err).toStdString(), c.sentence);
  }
}

TEST(StartupWithoutDisplay, AnotherQtPlatformAskedForIsLeftToQt) {
  EnvSetting display("DISPLAY", nullptr);
  char name[] = "trovix";
  char flag[] = "-platform";
  char offscreen[] = "offscreen";
  char* withFlag[] = {name, flag, offscreen};
  char* plain[] = {name};
  {
    EnvSetting qpa("QT_QPA_PLATFORM", "offscreen");
    EXPECT_FALSE(DisplayCheck::missingDisplaySentence(1, plain));
  }
  EnvSetting qpa("QT_QPA_PLATFORM", nullptr);
  EXPECT_FALSE(DisplayCheck::missingDisplaySentence(3, withFlag));
  EXPECT_TRUE(DisplayCheck::missingDisplaySentence(1, plain));
}

}  // namespace
}  // namespace trovix::testing
