// The application as a process of its own on an X server of the test's own:
// how it ends when it is told to (termination signals) or when its display
// goes away in the middle of a take, and what a second launch does while one
// copy runs. The files a take leaves are read back.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <functional>

#include "Platform/sim/SimCatalogue.h"
#include "ScreenRecorder/app_process/AppHome.h"
#include "ScreenRecorder/core/capture/MovieReadBack.h"
#include "ScreenRecorder/core/take/WavReadBack.h"
#include "support/ChildProcess.h"
#include "support/OwnDisplay.h"

namespace trovix::testing {
namespace {

bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > timeoutMs) return false;
    QThread::msleep(50);
  }
  return true;
}

// ---- Ending a take from outside ----

enum class Ending { sigterm, sighup, sigquit, displayLost };

std::string endingName(const ::testing::TestParamInfo<Ending>& info) {
  switch (info.param) {
    case Ending::sigterm: return "SIGTERM";
    case Ending::sighup: return "SIGHUP";
    case Ending::sigquit: return "SIGQUIT";
    case Ending::displayLost: return "DisplayLost";
  }
  return "unknown";
}

class AppEndingTest : public ::testing::TestWithParam<Ending> {};

// However the process is told to end, or loses its display, the take is
// finished as a quit finishes it: the movie has its index, every WAV its
// header, the default output is back on the device listened to, and the
// clean-exit flag is cleared.
TEST_P(AppEndingTest, FinishesTheTakeRestoresTheOutputAndClearsTheFlag) {
  if (!OwnDisplay::available()) GTEST_SKIP() << "needs Xvfb";
  if (QStandardPaths::findExecutable(QStringLiteral("ffprobe")).isEmpty()) GTEST_SKIP() << "needs ffprobe";
  OwnDisplay display;
  ASSERT_TRUE(display.start(QSize(1280, 720), false));
  AppHome home;
  ASSERT_TRUE(home.valid());
  const QString folder = home.takes();

  ChildProcess app;
  ASSERT_TRUE(app.start(QStringLiteral("env"),
                        home.command(display.name(), QStringLiteral(TROVIX_APP_TAKE_CHILD), {folder}),
                        ChildProcess::Output::Capture));
  // A start that cannot go ahead says why in the window (the child repeats
  // it on standard error): no need to wait on.
  ASSERT_TRUE(waitWhileRunning(
      app,
      [&] { return app.out.contains("recording\n") || app.err.contains("status: Failed to start") || app.finished(); },
      180000))
      << app.err.toStdString();
  ASSERT_TRUE(app.out.contains("recording\n")) << app.err.toStdString();
  // A second of sound in the microphone's file (24-bit mono at 48 kHz), and
  // screen frames in the movie (its once-a-second log line says so; an idle
  // screen on a loaded machine may take a while to give the first).
  const QString mic = folder + QStringLiteral("/take_mic.wav");
  const QRegularExpression framesWritten(QStringLiteral(R"(\[screen-beat\][^\n]*: \d+ arrived, [1-9]\d* written)"));
  ASSERT_TRUE(waitWhileRunning(
      app,
      [&] {
        return QFileInfo(mic).size() > 48000 * 3 && framesWritten.match(QString::fromUtf8(app.err)).hasMatch();
      },
      120000))
      << app.err.toStdString();
  // The settings are written behind the changes.
  EXPECT_TRUE(waitUntil([&] { return home.settings().value("trovixWasRunning").toBool(); }, 30000));

  switch (GetParam()) {
    case Ending::sigterm: ::kill(app.pid(), SIGTERM); break;
    case Ending::sighup: ::kill(app.pid(), SIGHUP); break;
    case Ending::sigquit: ::kill(app.pid(), SIGQUIT); break;
    case Ending::displayLost: display.kill(); break;
  }
  ASSERT_TRUE(app.waitForFinished(180000)) << "the take's end took too long";
  if (GetParam() != Ending::displayLost) {
    EXPECT_EQ(app.exitCode(), 0) << app.err.toStdString();
  }

  EXPECT_TRUE(app.out.contains(QByteArray("default output: ") + SimIDs::kBuiltInOutputUID + "\n"))
      << app.out.toStdString() << app.err.toStdString();
  const QJsonObject settings = home.settings();
  EXPECT_EQ(settings.value("trovixWasRunning"), QJsonValue(false));
  EXPECT_FALSE(settings.contains("systemOutputPendingRestoreUID"));

  const auto movie = captest::readVideoStream(folder + QStringLiteral("/take_video.mov"));
  // Playable: its index is there. How many frames an idle screen gave on a
  // loaded machine says nothing here.
  ASSERT_TRUE(movie.ok) << "the movie is playable\n"
                        << runTool(QStringLiteral("ffprobe"), {folder + QStringLiteral("/take_video.mov")}).err.toStdString()
                        << app.err.toStdString();
  EXPECT_GE(movie.pts.size(), 1u);
  const QStringList wavs = QDir(folder).entryList({QStringLiteral("*.wav")}, QDir::Files);
  EXPECT_GE(wavs.size(), 2) << wavs.join(", ").toStdString();  // microphone and computer audio
  for (const QString& wav : wavs) {
    const WavReadBack read = readWav(folder + "/" + wav);
    EXPECT_TRUE(read.headerCoversFile()) << wav.toStdString() << ": RIFF size " << read.riffSize << ", data to "
                                         << read.dataEnd << ", file " << read.fileSize;
    EXPECT_GT(read.frames(), 0u) << wav.toStdString() << "\n" << app.err.toStdString();
  }
}

INSTANTIATE_TEST_SUITE_P(Endings, AppEndingTest,
                         ::testing::Values(Ending::sigterm, Ending::sighup, Ending::sigquit, Ending::displayLost),
                         endingName);

// ---- A second launch ----

QByteArray onDisplay(const QString& display, const QStringList& args) {
  const auto out = toolOutput(QStringLiteral("env"), QStringList{QStringLiteral("DISPLAY=") + display,
                                                                  QStringLiteral("xdotool")} + args, 30000);
  return out ? out->trimmed() : QByteArray();
}

// A second launch while one copy runs brings that copy's window to the front
// and ends at once, leaving the running copy's settings alone; the running
// copy goes on and later ends cleanly.
TEST(SecondLaunchTest, BringsTheRunningCopyForwardAndEnds) {
  if (!OwnDisplay::available()) GTEST_SKIP() << "needs Xvfb";
  if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) GTEST_SKIP() << "needs xdotool";
  OwnDisplay display;
  ASSERT_TRUE(display.start(QSize(1920, 1080), true));
  AppHome home;
  ASSERT_TRUE(home.valid());
  const QStringList launch = home.command(display.name(), QStringLiteral("env"),
                                          {QStringLiteral("TROVIX_STARTUP_PROBE=1"), QStringLiteral(TROVIX_APP)});

  ChildProcess first;
  ASSERT_TRUE(first.start(QStringLiteral("env"), launch, ChildProcess::Output::Capture));
  ASSERT_TRUE(waitWhileRunning(first, [&] { return first.err.contains("trovix: window painted") || first.finished(); },
                               180000));
  ASSERT_FALSE(first.finished()) << first.err.toStdString();
  const QByteArray window = onDisplay(display.name(), {"search", "--name", "^TROVIX Recorder$"}).split('\n').value(0);
  ASSERT_FALSE(window.isEmpty());
  // Out of the way: minimised. Asked again until it is, since a request made
  // before the window manager has taken the new window on is lost.
  ASSERT_TRUE(waitUntil(
      [&] {
        first.waitForFinished(10);
        onDisplay(display.name(), {"windowminimize", QString::fromLatin1(window)});
        return !onDisplay(display.name(), {"search", "--onlyvisible", "--name", "^TROVIX Recorder$"}).contains(window);
      },
      30000));
  ASSERT_TRUE(waitUntil([&] { return home.settings().value("trovixWasRunning").toBool(); }, 30000));

  ChildProcess second;
  ASSERT_TRUE(second.start(QStringLiteral("env"), launch, ChildProcess::Output::Capture));
  ASSERT_TRUE(second.waitForFinished(60000)) << "the second copy keeps running";
  EXPECT_EQ(second.exitCode(), 0) << second.err.toStdString();
  EXPECT_FALSE(second.err.contains("trovix: window painted")) << "the second copy showed no window of its own";

  // The running copy's window is back, in front.
  EXPECT_TRUE(waitUntil(
      [&] {
        first.waitForFinished(10);
        return onDisplay(display.name(), {"getactivewindow"}) == window;
      },
      30000))
      << "active: " << onDisplay(display.name(), {"getactivewindow"}).toStdString() << ", ours: " << window.toStdString();
  EXPECT_FALSE(first.finished());
  EXPECT_TRUE(home.settings().value("trovixWasRunning").toBool()) << "the second copy left the flag alone";

  ::kill(first.pid(), SIGTERM);
  ASSERT_TRUE(first.waitForFinished(60000));
  EXPECT_EQ(first.exitCode(), 0);
  EXPECT_EQ(home.settings().value("trovixWasRunning"), QJsonValue(false));
  // Once it has ended, a launch is the running copy again.
  ChildProcess third;
  ASSERT_TRUE(third.start(QStringLiteral("env"), launch, ChildProcess::Output::Capture));
  EXPECT_TRUE(waitWhileRunning(third, [&] { return third.err.contains("trovix: window painted") || third.finished(); },
                               180000));
  EXPECT_FALSE(third.finished()) << third.err.toStdString();
}

}  // namespace
}  // namespace trovix::testing
