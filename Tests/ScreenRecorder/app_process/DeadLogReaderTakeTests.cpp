// The application on the real services (an X server of the test's own, the
// sound server scripts/test starts) with its standard error on a pipe whose
// reader goes away in the middle of a take, as with `trovix 2>&1 | tee log`
// when tee ends or the terminal closes. The take is made through the window
// as a user makes it; the files it leaves are read back.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <csignal>

#include "ScreenRecorder/app_process/WindowTake.h"

namespace trovix::testing {
namespace {

// The reader of the program's standard error exits while a take runs with
// computer audio routed. The program goes on logging (its screen beat says
// how it fares every second) and recording; SIGHUP (the terminal's hang-up)
// then ends it as a quit does: the movie has its index, every WAV its header,
// the default output is back where it was and the clean-exit flag is cleared.
TEST(DeadLogReaderTest, ATakeOutlivesItsLogReaderAndSighupStillFinishesIt) {
  TROVIX_REQUIRE_PULSE();
  if (const std::string missing = missingForWindowTake(); !missing.empty()) GTEST_SKIP() << missing;
  WindowTakeStage stage;
  ASSERT_NO_FATAL_FAILURE(stage.prepare());
  OwnDisplay& display = stage.display;
  AppHome& home = stage.home;
  ChildProcess app;
  ASSERT_TRUE(app.start(QStringLiteral("env"),
                        home.command(display.name(), QStringLiteral("env"),
                                     {QStringLiteral("TROVIX_STARTUP_PROBE=1"), QStringLiteral(TROVIX_APP)},
                                     QStringLiteral("linux")),
                        ChildProcess::Output::Capture));
  ASSERT_TRUE(waitWhileRunning(app, [&] { return app.err.contains("trovix: window painted") || app.finished(); },
                               180000));
  ASSERT_FALSE(app.finished()) << app.err.toStdString();

  // A second and more of computer audio in its file, and screen frames
  // written.
  MainWindowOnDisplay window(display.name());
  const QString takes = home.path(QStringLiteral("Videos"));
  const QRegularExpression framesWritten(QStringLiteral(R"(\[screen-beat\][^\n]*: \d+ arrived, [1-9]\d* written)"));
  ASSERT_NO_FATAL_FAILURE(startTakeWithComputerAudio(
      app, window, takes, [&] { return framesWritten.match(QString::fromUtf8(app.err)).hasMatch(); }));

  // The reader goes. The program logs on (once a second at least) while the
  // take grows by three seconds more.
  app.closeErr();
  const qint64 atClose = wavBytes(takes);
  waitWhileRunning(app, [&] { return app.finished() || wavBytes(takes) > atClose + 3 * kWavSecond; }, 120000);
  ASSERT_FALSE(app.finished()) << "the program ended when its log reader went: "
                               << (app.endingSignal() ? "signal " + std::to_string(app.endingSignal())
                                                      : "exit " + std::to_string(app.exitCode()));
  ASSERT_GT(wavBytes(takes), atClose + 3 * kWavSecond) << "the take stopped growing";

  ASSERT_NO_FATAL_FAILURE(endTakeWithSignal(app, SIGHUP, stage, takes, 4));
}

}  // namespace
}  // namespace trovix::testing
