// Takes started and stopped from the window, and quitting during a take: the
// files the take writes are read back as an editor reads them.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QTest>

#include "ScreenRecorder/app/MainWindow.h"
#include "ScreenRecorder/app/QuitGuard.h"
#include "ScreenRecorder/core/capture/MovieReadBack.h"
#include "ScreenRecorder/core/stop/StopTestSupport.h"
#include "ScreenRecorder/core/take/WavReadBack.h"
#include "ScreenRecorder/main_window/ContentView.h"
#include "ScreenRecorder/shell/FeedbackReport.h"
#include "ScreenRecorder/shell/SelfRemoval.h"

namespace trovix::testing {
namespace {

class WindowTakeTest : public StopTest {
 protected:
  ContentView& makeWindow(const QString& session = QStringLiteral("take")) {
    makeTakeRecorder();
    WindowEnvironment env;
    env.openURL = [](const QUrl&) {};
    env.chooseFolder = [](const QString&) { return std::optional<QString>(); };
    view_ = std::make_unique<ContentView>(*recorder_, env);
    view_->setOutputFolderPath(folder_);
    view_->setSessionName(session);
    view_->show();
    return *view_;
  }
  void TearDown() override {
    view_.reset();
    StopTest::TearDown();
  }
  // A click on the record button as the user makes it.
  void clickRecord() { QTest::mouseClick(view_->recordButton(), Qt::LeftButton); }
  // Until the recorder is idle and the window has caught up with it.
  bool waitIdle() {
    const bool idle = waitFor([&] { return !recorder_->isBusy(); });
    settle();
    return idle;
  }

  // The take's files, complete: the movie has its index (frames for the whole
  // take) and the microphone's WAV its header and samples.
  void expectCompleteTake(const QString& session, double seconds) {
    const auto movie = captest::readVideoStream(video(session));
    ASSERT_TRUE(movie.ok) << video(session).toStdString();
    EXPECT_GE(double(movie.pts.size()), 30 * seconds * 0.8);
    const auto wav = readWav(mic(session));
    EXPECT_EQ(wav.channels, 1);
    EXPECT_EQ(wav.sampleRate, 48000);
    EXPECT_EQ(wav.bits, 24);
    EXPECT_GE(double(wav.frames()), 48000 * seconds * 0.8);
  }

  std::unique_ptr<ContentView> view_;
};

TEST_F(WindowTakeTest, ClickedRecordButtonStartsAndStopsATakeThatWritesItsFiles) {
  auto& v = makeWindow();
  ASSERT_FALSE(v.recordButton()->isDisabled());
  clickRecord();
  ASSERT_TRUE(waitIdle());
  ASSERT_TRUE(recorder_->isRecording()) << recorder_->statusMessage().toStdString();
  // The take is named after the field; the field then offers a fresh name.
  EXPECT_EQ(v.activeSessionName(), "take");
  EXPECT_NE(v.sessionName(), "take");
  EXPECT_TRUE(v.sessionName().startsWith("session_")) << v.sessionName().toStdString();
  EXPECT_EQ(v.sessionField()->text(), v.sessionName());
  EXPECT_EQ(v.recordButton()->title(), "Stop Recording");
  EXPECT_EQ(v.recordButton()->style(), FlatButton::Style::destructive);

  record(1.0);
  const QString renewed = v.sessionName();
  clickRecord();
  ASSERT_TRUE(waitIdle());
  EXPECT_FALSE(recorder_->isRecording());
  EXPECT_EQ(v.recordButton()->title(), "Start Recording");
  // A stop leaves the name alone.
  EXPECT_EQ(v.sessionName(), renewed);
  // The URL handed to the start: the chosen folder, the cleaned name and "_video.mov".
  EXPECT_TRUE(QFileInfo::exists(video("take")));
  expectCompleteTake("take", 1.0);
}

TEST_F(WindowTakeTest, NameOfOnlySpacesRecordsUnderAGeneratedName) {
  auto& v = makeWindow(QStringLiteral("   "));
  clickRecord();
  ASSERT_TRUE(waitIdle());
  ASSERT_TRUE(recorder_->isRecording());
  EXPECT_TRUE(v.activeSessionName().startsWith("session_")) << v.activeSessionName().toStdString();
  record(0.5);
  clickRecord();
  ASSERT_TRUE(waitIdle());
  EXPECT_TRUE(QFileInfo::exists(video(v.activeSessionName()))) << v.activeSessionName().toStdString();
}

// Quitting.

class QuitTest : public WindowTakeTest {
 protected:
  void SetUp() override {
    WindowTakeTest::SetUp();
    guard_.setQuit([this] { ++quits_; });
  }
  QuitGuard guard_;
  int quits_ = 0;
};

TEST_F(QuitTest, IdleQuitEndsAtOnceAndMarksACleanExit) {
  makeWindow();
  guard_.setRecorder(recorder_.get());
  EXPECT_TRUE(defaults().boolean("trovixWasRunning").value_or(false));
  guard_.requestQuit();
  EXPECT_FALSE(guard_.isFinishing());
  EXPECT_TRUE(guard_.hasQuit());
  EXPECT_EQ(quits_, 1);
  EXPECT_EQ(log_->count("stopSystemAudioRelay"), 1);
  EXPECT_FALSE(defaults().boolean("trovixWasRunning").value_or(true));
  // Later requests change nothing.
  guard_.requestQuit();
  EXPECT_EQ(quits_, 1);
}

// After "Remove Trovix…" the quit it ends with writes no settings: the
// removed file, the installation's identifier in it, stays gone.
TEST_F(QuitTest, RemovalThenQuitLeavesNoSettingsFile) {
  makeWindow();
  guard_.setRecorder(recorder_.get());
  const QString settingsFile = defaults().path();
  FeedbackReport::copyID(defaults());
  defaults().flush();
  ASSERT_TRUE(QFileInfo::exists(settingsFile));
  SelfRemoval::Plan plan;
  plan.steps = SelfRemoval::standardSteps(defaults(), home_.filePath("cache/Trovix"),
                                          home_.filePath("state/Trovix/crash-reports"));
  plan.quit = [this] { guard_.requestQuit(); };
  SelfRemoval::Dialogs dialogs;
  dialogs.confirm = [](const QString&, const QString&) { return true; };
  ASSERT_EQ(SelfRemoval::run(plan, dialogs), SelfRemoval::Outcome::removed);
  EXPECT_EQ(quits_, 1);
  defaults().flush();
  EXPECT_FALSE(QFileInfo::exists(settingsFile));
  EXPECT_FALSE(defaults().boolean("trovixWasRunning").value_or(true)) << "the clean exit is still marked in memory";
}

TEST_F(QuitTest, QuitDuringATakeFinishesItFirstAndASecondRequestDoesNotCutItShort) {
  makeWindow();
  guard_.setRecorder(recorder_.get());
  clickRecord();
  ASSERT_TRUE(waitIdle());
  ASSERT_TRUE(recorder_->isRecording());
  record(1.0);

  int finishing = 0;
  QObject::connect(&guard_, &QuitGuard::finishingStarted, [&] { ++finishing; });
  guard_.requestQuit();
  EXPECT_TRUE(guard_.isFinishing());
  EXPECT_EQ(finishing, 1);
  EXPECT_FALSE(guard_.hasQuit());
  EXPECT_EQ(quits_, 0);
  // The stop is under way and the window says so.
  EXPECT_TRUE(recorder_->isBusy());
  EXPECT_EQ(view_->recordButton()->title(), QString::fromUtf8("Stopping…"));

  guard_.requestQuit();  // a second request while finishing
  EXPECT_EQ(quits_, 0);
  EXPECT_EQ(finishing, 1);

  ASSERT_TRUE(waitFor([&] { return guard_.hasQuit(); }));
  EXPECT_EQ(quits_, 1);
  EXPECT_FALSE(recorder_->isRecording());
  EXPECT_EQ(log_->count("stopSystemAudioRelay"), 1);
  EXPECT_FALSE(defaults().boolean("trovixWasRunning").value_or(true));
  expectCompleteTake("take", 1.0);
}

TEST_F(QuitTest, QuitWhileATakeStartsWaitsForTheStartThenFinishesTheTake) {
  makeWindow();
  guard_.setRecorder(recorder_.get());
  clickRecord();
  ASSERT_TRUE(recorder_->isBusy());  // the start has begun, nothing has run yet
  guard_.requestQuit();
  EXPECT_TRUE(guard_.isFinishing());
  EXPECT_EQ(quits_, 0);
  ASSERT_TRUE(waitFor([&] { return guard_.hasQuit(); }));
  EXPECT_EQ(quits_, 1);
  EXPECT_FALSE(recorder_->isRecording());
  EXPECT_FALSE(recorder_->isBusy());
  // The take that started was stopped, not dropped.
  EXPECT_FALSE(steps_.steps().empty());
}

TEST_F(QuitTest, ClosingTheWindowIsAQuitRequest) {
  makeTakeRecorder();
  WindowEnvironment env;
  env.openURL = [](const QUrl&) {};
  MainWindow window(*recorder_, guard_, env);
  window.content()->setOutputFolderPath(folder_);
  window.content()->setSessionName(QStringLiteral("take"));
  window.show();  // the shown window hands the recorder to the guard
  QTest::mouseClick(window.content()->recordButton(), Qt::LeftButton);
  ASSERT_TRUE(waitIdle());
  ASSERT_TRUE(recorder_->isRecording());
  EXPECT_FALSE(window.removeAction()->isEnabled());
  record(0.5);
  EXPECT_FALSE(window.close());  // the close waits for the take
  EXPECT_TRUE(guard_.isFinishing());
  EXPECT_FALSE(window.removeAction()->isEnabled());  // busy finishing
  ASSERT_TRUE(waitFor([&] { return guard_.hasQuit(); }));
  EXPECT_EQ(quits_, 1);
  EXPECT_TRUE(window.removeAction()->isEnabled());
  expectCompleteTake("take", 0.5);
}

}  // namespace
}  // namespace trovix::testing
