#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QImage>
#include <QLabel>

#include "Platform/sim/SimCatalogue.h"
#include "Platform/media/Clocks.h"
#include "Platform/system/Defaults.h"
#include "ScreenRecorder/app/QuitGuard.h"
#include "ScreenRecorder/core/manager/RecorderTestSupport.h"
#include "ScreenRecorder/main_window/ContentView.h"

namespace trovix::testing {
namespace {

class MainWindowTest : public RecorderTest {
 protected:
  ContentView& makeView() {
    auto& r = recorder_ ? *recorder_ : makeRecorder();
    settle();
    WindowEnvironment env;
    env.chooseFolder = [this](const QString& title) {
      chooserTitles << title;
      return nextChoice;
    };
    env.openURL = [this](const QUrl& u) { opened << u; };
    env.feedbackAsk = &feedback;
    env.updateNotice = &update;
    view_ = std::make_unique<ContentView>(r, env);
    view_->resize(660, 900);
    return *view_;
  }
  void TearDown() override {
    view_.reset();
    RecorderTest::TearDown();
  }
  ScreenRecorderManager& r() { return *recorder_; }

  FeedbackAsk feedback;
  UpdateNotice update;
  std::optional<QString> nextChoice;
  QStringList chooserTitles;
  QList<QUrl> opened;
  std::unique_ptr<ContentView> view_;
};

TEST_F(MainWindowTest, RecordButtonTitlesAndEnabling) {
  auto& v = makeView();
  struct Case {
    bool busy, recording;
    const char* title;
  } cases[] = {{true, false, "Starting…"}, {true, true, "Stopping…"}, {false, false, "Start Recording"},
               {false, true, "Stop Recording"}};
  for (const auto& c : cases) {
    r().setIsBusy(c.busy);
    settle();
    r().setIsRecording(c.recording);
    settle();
    EXPECT_EQ(v.recordButton()->title(), QString::fromUtf8(c.title)) << c.busy << c.recording;
    EXPECT_EQ(v.recordButton()->isDisabled(), c.busy);
    EXPECT_EQ(v.recordButton()->style(),
              c.recording ? FlatButton::Style::destructive : FlatButton::Style::primary);
  }
  r().setIsBusy(false);
  settle();
  r().setIsRecording(false);
  settle();
  // No armed track: disabled; arming one enables it.
  r().setScreenEnabled(false);
  settle();
  EXPECT_EQ(r().armedTrackCount(), 0);
  EXPECT_TRUE(v.recordButton()->isDisabled());
  r().setScreenEnabled(true);
  settle();
  EXPECT_FALSE(v.recordButton()->isDisabled());
  // A stored folder that vanished disables it while idle, never while recording.
  QDir(home_.path()).mkdir("gone");
  v.setOutputFolderPath(home_.filePath("gone"));
  settle();
  QDir(home_.path()).rmdir("gone");
  v.refresh();
  EXPECT_TRUE(v.recordButton()->isDisabled());
  EXPECT_EQ(v.folderText()->text(), home_.filePath("gone") + QString::fromUtf8(" — missing"));
  EXPECT_EQ(v.folderText()->colour(), DesignColor::meterRed());
  EXPECT_TRUE(v.showInFolderButton()->isDisabled());
  r().setIsRecording(true);
  settle();
  r().setScreenEnabled(false);
  settle();
  EXPECT_FALSE(v.recordButton()->isDisabled());
  EXPECT_EQ(v.recordButton()->fillColour(), DesignColor::meterRed());
}

// A take's start or stop changes a dozen properties in a row: the window shows
// them in one refresh on the main queue's next turn, and a window closed
// before that turn is left alone.
TEST_F(MainWindowTest, ABurstOfChangesReachesTheWindowOnTheNextTurn) {
  auto& v = makeView();
  r().setIsBusy(true);
  r().setIsRecording(true);
  r().setRecordingStartDate(QDateTime::currentDateTimeUtc());
  r().setIsBusy(false);
  EXPECT_EQ(v.recordButton()->title(), "Start Recording");
  settle();
  EXPECT_EQ(v.recordButton()->title(), "Stop Recording");
  EXPECT_EQ(v.statusText()->text(), "Recording");
  r().setIsRecording(false);
  view_.reset();
  settle();
  EXPECT_FALSE(r().isRecording());
}

TEST_F(MainWindowTest, StatusIndicatorAndClockFollowTheTake) {
  auto& v = makeView();
  r().setScreenEnabled(false);
  settle();
  EXPECT_EQ(v.statusDetail()->text(), "0 armed");
  EXPECT_EQ(v.statusDotColour(), DesignColor::neutral500());
  EXPECT_EQ(v.statusText()->text(), "Ready");
  r().setScreenEnabled(true);
  settle();
  EXPECT_EQ(v.statusDetail()->text(), "1 armed");
  EXPECT_EQ(v.tracksTag()->text(), "1 armed");
  // Recording without a start date shows the count.
  r().setIsRecording(true);
  settle();
  EXPECT_EQ(v.statusText()->text(), "Recording");
  EXPECT_EQ(v.statusDotColour(), DesignColor::accent());
  EXPECT_EQ(v.statusDetail()->text(), "1 armed");
  const auto now = QDateTime::fromMSecsSinceEpoch(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clocks::wallNow().time_since_epoch()).count());
  r().setRecordingStartDate(now);
  settle();
  EXPECT_EQ(v.statusDetail()->text(), "0:00");
  vt_->advanceBy(std::chrono::seconds(59));
  EXPECT_EQ(v.statusDetail()->text(), "0:59");
  vt_->advanceBy(std::chrono::seconds(3600 - 59));
  EXPECT_EQ(v.statusDetail()->text(), "1:00:00");
}

TEST_F(MainWindowTest, OutputCardFolderChoiceAndTimelineEditor) {
  auto& v = makeView();
  EXPECT_EQ(v.folderText()->text(), ScreenRecorderManager::defaultOutputFolder());
  // Cancel changes nothing.
  nextChoice = std::nullopt;
  v.chooseButton()->tap();
  settle();
  EXPECT_EQ(chooserTitles, QStringList{"Choose a folder to save recordings in"});
  EXPECT_FALSE(defaults().contains("outputFolderPath"));
  nextChoice = home_.path();
  v.chooseButton()->tap();
  settle();
  EXPECT_EQ(defaults().string("outputFolderPath"), home_.path());
  EXPECT_EQ(v.folderText()->text(), home_.path());
  EXPECT_FALSE(v.showInFolderButton()->isDisabled());
  v.showInFolderButton()->tap();
  settle();
  ASSERT_EQ(opened.size(), 1);
  EXPECT_EQ(opened[0], QUrl::fromLocalFile(home_.path()));

  auto* seg = v.timelineControl();
  EXPECT_EQ(seg->titles(), (QStringList{"Final Cut", "Resolve", "Premiere", "None"}));
  seg->clickSegment(2);
  settle();
  EXPECT_EQ(defaults().string("timelineEditor"), "premiere");
  EXPECT_EQ(TimelineEditor::current(), TimelineEditor::premiere);
  // Reselecting writes nothing.
  defaults().remove("timelineEditor");
  defaults().set("timelineEditor", "premiere");
  seg->clickSegment(2);
  settle();
  EXPECT_EQ(defaults().string("timelineEditor"), "premiere");

  // While recording the card shows one line: folder, "/", the take's name.
  r().setIsRecording(true);
  settle();
  EXPECT_TRUE(v.takeText()->isVisibleTo(&v));
  EXPECT_FALSE(v.folderText()->isVisibleTo(&v));
}

TEST_F(MainWindowTest, WhileNoSoundServerRunsTheWindowSaysSoInOneSentence) {
  auto& v = makeView();
  EXPECT_FALSE(v.visibleNotices().contains("audioService"));
  r().setAudioServiceRunning(false);
  r().setLastError(QString("Something broke."));
  settle();
  EXPECT_EQ(v.visibleNotices(), (QStringList{"audioService", "lastError"}));
  auto* text = v.notice("audioService")->findChild<QLabel*>();
  ASSERT_TRUE(text);
  EXPECT_EQ(text->text(), "No sound server is running, so there are no microphones or computer audio: Trovix "
                          "connects to it as soon as it starts.");
  r().setAudioServiceRunning(true);
  settle();
  EXPECT_EQ(v.visibleNotices(), QStringList{"lastError"});
}

TEST_F(MainWindowTest, NoticesKeepTheirOrderAndConditions) {
  auto& v = makeView();
  EXPECT_TRUE(v.visibleNotices().isEmpty());
  r().setPendingCrashReport(QString("boom"));
  settle();
  update.setWaiting(QString("1.2 (34)"));
  settle();
  feedback.answer(FeedbackAsk::Answer::fine);  // state: note
  r().setMultiCameraScreenRateNote(60);
  settle();
  EXPECT_EQ(v.visibleNotices(), (QStringList{"crash", "update", "feedback", "multiCamera"}));
  EXPECT_EQ(v.updateTitle()->text(), "Trovix 1.2 (34) is ready to install.");
  EXPECT_TRUE(v.multiCameraExplanation()->text().startsWith("At 60 fps with more than one camera"));
  EXPECT_TRUE(v.multiCameraExplanation()->text().contains("goes back to 60 fps"));
  // The last error hides the feedback prompt; a take hides it too.
  r().setLastError(QString("Something broke."));
  settle();
  EXPECT_EQ(v.visibleNotices(), (QStringList{"crash", "update", "multiCamera", "lastError"}));
  v.lastErrorClose()->click();
  settle();
  EXPECT_FALSE(r().lastError());
  r().setIsRecording(true);
  settle();
  EXPECT_FALSE(v.visibleNotices().contains("feedback"));
  r().setIsRecording(false);
  settle();
  EXPECT_TRUE(v.visibleNotices().contains("feedback"));
  EXPECT_EQ(v.feedbackTitle()->text(), "Anything worth saying?");
  // Dismissing the note changes nothing else: the rate stays where the rule put it.
  const int rate = r().screenFrameRate();
  v.multiCameraClose()->click();
  settle();
  EXPECT_FALSE(r().multiCameraScreenRateNote());
  EXPECT_EQ(r().screenFrameRate(), rate);
  EXPECT_FALSE(v.visibleNotices().contains("multiCamera"));
}

TEST_F(MainWindowTest, CrashNoticeStatesAndClipboard) {
  auto& v = makeView();
  r().setPendingCrashReport(QString("REPORT TEXT"));
  settle();
  // No form in this build: the notice says where the report can go instead.
  EXPECT_EQ(v.crashActionButton()->title(), "Copy report");
  EXPECT_EQ(v.crashExplanation()->text(),
            QString::fromUtf8("Sending the report helps get it fixed — it copies the details for you to paste into an "
                              "email or issue to the Trovix team."));
  v.crashActionButton()->tap();
  settle();
  EXPECT_TRUE(r().crashReportCopied());
  EXPECT_EQ(v.crashActionButton()->title(), "Copy again");
  EXPECT_EQ(v.crashExplanation()->text(),
            "Copied. Paste it into an email or issue to the Trovix team with Ctrl+V, then close this.");
  EXPECT_FALSE(v.crashExplanation()->text().contains("form"));
  const QString text = QGuiApplication::clipboard()->text();
  EXPECT_TRUE(text.startsWith("========== CRASH REPORT ==========\nREPORT TEXT\n"));
  EXPECT_TRUE(text.contains("========== SETUP / DIAGNOSTICS =========="));
  // No form configured: nothing opened, no message.
  EXPECT_TRUE(opened.isEmpty());
  EXPECT_FALSE(r().lastError());
  v.crashCloseButton()->click();
  settle();
  EXPECT_FALSE(r().pendingCrashReport());
  EXPECT_FALSE(r().crashReportCopied());
  EXPECT_FALSE(v.visibleNotices().contains("crash"));
  v.footerCopyLink()->click();
  settle();
  EXPECT_TRUE(QGuiApplication::clipboard()->text().startsWith("========== SETUP / DIAGNOSTICS =========="));
}

TEST_F(MainWindowTest, CrashNoticeWithAFormOpensItOnce) {
  shell_->form = "https://forms.example/bug";
  auto& v = makeView();
  r().setPendingCrashReport(QString("REPORT TEXT"));
  settle();
  EXPECT_EQ(v.crashActionButton()->title(), "Send report");
  EXPECT_EQ(v.crashExplanation()->text(),
            QString::fromUtf8("Sending the report helps get it fixed — it copies the details and opens the form for "
                              "you to paste into."));
  v.crashActionButton()->tap();
  settle();
  EXPECT_EQ(opened, QList<QUrl>{QUrl("https://forms.example/bug?from=crash")});
  EXPECT_EQ(v.crashExplanation()->text(), "Copied. Paste it into the form with Ctrl+V, then close this.");
  v.crashActionButton()->tap();
  settle();
  EXPECT_EQ(opened.size(), 1) << "copying again opens nothing";
}

// "Something was off" without a form: nothing opens and the thanks says where
// the copied diagnostics can go, not that a form is open.
TEST_F(MainWindowTest, SomethingWasOffWithoutAFormSaysWhereToSendIt) {
  auto& v = makeView();
  feedback.setCanSend([] { return true; });
  defaults().set("TrovixTestFeedbackAsk", true);
  feedback.takeFinished(30, false);
  settle();
  ASSERT_EQ(feedback.state(), FeedbackAsk::State::asking);
  ASSERT_TRUE(v.feedbackButton("Something was off"));
  v.feedbackButton("Something was off")->tap();
  settle();
  EXPECT_TRUE(opened.isEmpty());
  EXPECT_EQ(feedback.state(), FeedbackAsk::State::answered);
  EXPECT_EQ(feedback.answeredMessage(),
            "Your diagnostics are on the clipboard: paste them into an email or issue to the Trovix team with a line "
            "about what was off.");
  EXPECT_TRUE(QGuiApplication::clipboard()->text().contains("========== SETUP / DIAGNOSTICS =========="));
}

TEST_F(MainWindowTest, CopyLinksShareTheCopiedStateForThreeSeconds) {
  auto& v = makeView();
  r().setLastError(QString("x"));
  settle();
  v.footerCopyLink()->click();
  settle();
  EXPECT_EQ(v.footerCopyLink()->text(), QString::fromUtf8("Copied — paste into the form"));
  EXPECT_EQ(v.errorCopyLink()->text(), QString::fromUtf8("Copied — paste into the bug form"));
  vt_->advanceBy(std::chrono::seconds(1));
  v.errorCopyLink()->click();
  settle();
  vt_->advanceBy(std::chrono::milliseconds(2100));
  // The first copy's reset ends the state 3 s after it.
  EXPECT_EQ(v.footerCopyLink()->text(), "Copy diagnostics");
  EXPECT_EQ(v.errorCopyLink()->text(), "Copy diagnostics");
}

TEST_F(MainWindowTest, ReportABugWithoutAFormSaysSoPlainly) {
  auto& v = makeView();
  v.reportBugLink()->click();
  settle();
  ASSERT_TRUE(r().lastError());
  EXPECT_FALSE(r().lastError()->contains("BetaFeedback"));
  EXPECT_TRUE(r().lastError()->contains("copied to the clipboard"));
  EXPECT_TRUE(opened.isEmpty());
}

TEST_F(MainWindowTest, LevelMeterMathsAndPixels) {
  EXPECT_EQ(MeterMaths::barColour(0.89f), DesignColor::meterGreen());
  EXPECT_EQ(MeterMaths::barColour(0.9f), DesignColor::meterYellow());
  EXPECT_EQ(MeterMaths::barColour(1.0f), DesignColor::meterRed());
  EXPECT_DOUBLE_EQ(MeterMaths::barWidth(120, 0.5f), 60);
  EXPECT_FLOAT_EQ(MeterMaths::decayedPeak(0.8f, 1.0, 1.0, 0.6), 0.8f);
  EXPECT_NEAR(MeterMaths::decayedPeak(0.8f, 1.3, 1.0, 0.6), 0.4f, 1e-6);
  EXPECT_FLOAT_EQ(MeterMaths::decayedPeak(0.8f, 5, 1.0, 0.6), 0.0f);

  makeRecorder();
  double t = 100;
  TrackLevelMeter::setClock([&t] { return t; });
  TrackLevelMeter meter(r().levels(), LevelKey::mic(), 120);
  r().levels().set(LevelKey::mic(), 0.8f);
  r().levels().set(LevelKey::mic(), 0.5f);
  EXPECT_FLOAT_EQ(meter.decayedPeak(t), 0.8f);
  t += 1.3;
  EXPECT_NEAR(meter.decayedPeak(t), 0.4f, 1e-6);
  r().levels().set(LevelKey::mic(), 0.45f);  // at least the marker: a new peak
  EXPECT_FLOAT_EQ(meter.peakLevel(), 0.45f);
  r().levels().set(LevelKey::mic(), 0.5f);
  QImage img(120, 8, QImage::Format_ARGB32);
  img.fill(Qt::white);
  meter.render(&img);
  // A 60-pixel bar (the peak marker sits on its end, pixels 59 and 60).
  EXPECT_EQ(QColor(img.pixel(57, 4)), DesignColor::meterGreen());
  EXPECT_NE(QColor(img.pixel(62, 4)), DesignColor::meterGreen());
  r().levels().set(LevelKey::mic(), 0.9f);
  meter.render(&img);
  EXPECT_EQ(QColor(img.pixel(10, 4)), DesignColor::meterYellow());
  r().levels().set(LevelKey::mic(), 1.0f);
  meter.render(&img);
  EXPECT_EQ(QColor(img.pixel(115, 4)), DesignColor::meterRed());
  // An extra input without a level draws an empty bar.
  TrackLevelMeter extra(r().levels(), LevelKey::extra(QUuid::createUuid()), 120);
  EXPECT_FLOAT_EQ(extra.level(), 0);
  TrackLevelMeter::setClock(nullptr);
}

TEST_F(MainWindowTest, TrackRowsOrderAndExtraInputsByID) {
  auto& v = makeView();
  EXPECT_EQ(v.trackRowKinds(), (QStringList{"screen", "webcam", "mic", "computerAudio"}));
  v.micRow()->addLink()->click();
  settle();
  v.micRow()->addLink()->click();
  settle();
  ASSERT_EQ(r().extraAudioInputs().size(), 2);
  const QUuid first = r().extraAudioInputs()[0].id, second = r().extraAudioInputs()[1].id;
  v.extraInputRow(second)->nameField()->setText("Guitar");
  emit v.extraInputRow(second)->nameField()->textEdited("Guitar");
  EXPECT_EQ(r().extraAudioInputs()[1].name, "Guitar");
  v.extraInputRow(first)->removeButton()->click();
  settle();
  ASSERT_EQ(r().extraAudioInputs().size(), 1);
  EXPECT_EQ(r().extraAudioInputs()[0].id, second);
  EXPECT_EQ(r().extraAudioInputs()[0].name, "Guitar");
  // The other virtual input row appears with the link and goes with remove.
  v.computerAudio().link->click();
  settle();
  EXPECT_EQ(v.trackRowKinds().last(), "otherVirtualInput");
  v.otherInput().remove->click();
  settle();
  EXPECT_FALSE(v.trackRowKinds().contains("otherVirtualInput"));
}

TEST_F(MainWindowTest, TickingRestoresOnlyADeviceStillOffered) {
  auto& v = makeView();
  auto* mic = v.micRow();
  mic->checkbox()->click();
  settle();
  ASSERT_TRUE(r().selectedMicDeviceID());
  const QString firstDevice = *r().selectedMicDeviceID();
  mic->deviceMenu()->choose(2);
  settle();
  const QString chosen = *r().selectedMicDeviceID();
  mic->checkbox()->click();
  settle();
  EXPECT_FALSE(r().selectedMicDeviceID());
  mic->checkbox()->click();
  settle();
  EXPECT_EQ(r().selectedMicDeviceID(), chosen);
  // The remembered device goes away: ticking takes the first offered one.
  mic->checkbox()->click();
  settle();
  auto devices = r().availableAudioInputDevices();
  devices.erase(std::remove_if(devices.begin(), devices.end(),
                               [&](const auto& d) { return QString::fromStdString(d->uniqueID()) == chosen; }),
                devices.end());
  r().setAvailableAudioInputDevices(devices);
  settle();
  mic->checkbox()->click();
  settle();
  ASSERT_TRUE(r().selectedMicDeviceID());
  EXPECT_NE(*r().selectedMicDeviceID(), chosen);
  EXPECT_EQ(mic->deviceMenu()->labelText(), MicTrackRow::deviceTitle(devices, r().selectedMicDeviceID()));
  EXPECT_NE(mic->deviceMenu()->labelText(), "None");
  (void)firstDevice;
}

TEST_F(MainWindowTest, ComputerAudioRedMessageOnlyAfterAFailedStart) {
  auto& v = makeView();
  r().setSystemAudioDriverInstalled(true);
  settle();
  r().setCaptureSystemAudioForDaw(true);
  settle();
  EXPECT_FALSE(v.computerAudio().redMessage->isVisibleTo(&v));
  r().setLastError(QString("Couldn't route computer audio to your output device, so it won't be recorded."));
  settle();
  EXPECT_TRUE(v.computerAudio().redMessage->isVisibleTo(&v));
  EXPECT_EQ(v.computerAudio().redMessage->text(),
            "Couldn't route your computer's audio through Trovix, so it won't be recorded. Check your output device is "
            "connected and working.");
  r().setCaptureSystemAudioForDaw(false);
  settle();
  r().setCaptureSystemAudioForDaw(true);
  settle();
  EXPECT_FALSE(v.computerAudio().redMessage->isVisibleTo(&v));
  // With the Trovix Audio device missing no start can succeed: the message
  // says so at once.
  r().setSystemAudioDriverInstalled(false);
  settle();
  EXPECT_TRUE(v.computerAudio().redMessage->isVisibleTo(&v));
  EXPECT_EQ(v.computerAudio().redMessage->text(),
            "The Trovix Audio device isn't installed, so your computer's audio can't be recorded.");
}

TEST_F(MainWindowTest, CameraMenusExcludeOtherRowsChoices) {
  SimCatalogue cat = SimCatalogue::standard();
  auto second = SimCatalogue::standardCamera();
  second.uniqueID = "SimCamera-B";
  second.name = "Camera B";
  cat.cameras.push_back(second);
  useCatalogue(cat);
  auto& v = makeView();
  const QString a = QString::fromUtf8(SimIDs::kCameraUID), b = "SimCamera-B";
  r().setSelectedCameraDeviceID(a);
  settle();
  v.addWebcamLink()->click();
  settle();
  ASSERT_EQ(r().extraCameras().size(), 1);
  const QUuid id = r().extraCameras()[0].id;
  EXPECT_EQ(v.cameraOptions(std::nullopt), (std::vector<std::optional<QString>>{std::nullopt, a, b}));
  EXPECT_EQ(v.cameraOptions(id), (std::vector<std::optional<QString>>{std::nullopt, b}));
  EXPECT_FALSE(v.addWebcamLink()->isVisibleTo(&v));
  v.extraCameraRow(id)->setTicked(true);
  EXPECT_EQ(r().extraCameras()[0].deviceID, b);
  EXPECT_EQ(v.cameraOptions(std::nullopt), (std::vector<std::optional<QString>>{std::nullopt, a}));
  EXPECT_EQ(v.extraCameraRow(id)->title()->text(), "Webcam 2");
  // Untick and tick the main webcam: A comes back.
  v.setWebcamTicked(false);
  settle();
  v.setWebcamTicked(true);
  settle();
  EXPECT_EQ(r().selectedCameraDeviceID(), a);
}

}  // namespace
}  // namespace trovix::testing
