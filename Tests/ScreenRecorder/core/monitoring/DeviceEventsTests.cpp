#include <gtest/gtest.h>

#include <map>

#include "HealthTestSupport.h"
#include "ScreenRecorder/core/take/RecordingCameras.h"
#include "support/ChildProcess.h"

namespace trovix::testing {
namespace {

const QString kMic = SimIDs::kMicrophoneUID;
const QString kInterface = SimIDs::kInterfaceUID;

// The duration ffprobe reads from a file's container (0 when unreadable).
double probeDuration(const QString& path) {
  const auto out = toolOutput("ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of", "default=nw=1:nk=1", path});
  if (!out) return 0;
  return out->trimmed().toDouble();
}

class DeviceEventsTest : public HealthTakeTest {
 protected:
  // Microphone, extra inputs, the main webcam CamA and an extra camera CamB.
  ScreenRecorderManager& camerasAndInputs() {
    auto& r = makeTakeRecorder(false);
    r.setSelectedCameraDeviceID(QString("CamA"));
    r.setExtraCameras({ExtraCameraConfig{QUuid::createUuid(), QString("CamB")}});
    settle();
    advance(0.3);
    return r;
  }
  QString sentence(const QString& roles, const QString& name) {
    return DeviceEvents::disconnectSentence(roles.split(','), name);
  }
};

struct UnplugCase {
  const char* uid;
  const char* roles;
  const char* name;
};

class UnplugMidTake : public DeviceEventsTest, public ::testing::WithParamInterface<UnplugCase> {};

// Every kind of source unplugged mid-take: one sentence, no picture sentence
// for it, the take goes on and saves every other file.
TEST_P(UnplugMidTake, SaysWhichTrackAndTheTakeGoesOn) {
  const auto& c = GetParam();
  auto& r = camerasAndInputs();
  start(video());
  ASSERT_TRUE(r.isRecording());
  record(1.0);
  sim().disconnect(c.uid);
  record(0.5);
  EXPECT_EQ(r.lastError(), sentence(c.roles, c.name));
  EXPECT_EQ(r.statusMessage().left(9), QString("Recording"));
  // Later ticks give no picture sentence for the unplugged camera.
  record(4.5);
  ASSERT_TRUE(r.lastError());
  EXPECT_FALSE(r.lastError()->contains("picture")) << r.lastError()->toStdString();
  EXPECT_FALSE(r.lastError()->contains("frozen")) << r.lastError()->toStdString();
  stop();
  EXPECT_FALSE(r.isRecording());
  EXPECT_NE(r.statusMessage(), QString("Save failed"));
  // Every other file is whole (it reads back) and as long as the others:
  // they all start at the common start and end at the stop.
  const std::map<std::string, QString> files = {{SimIDs::kMicrophoneUID, mic()},
                                                {"CamA", folder_ + "/take_webcam.mov"},
                                                {"CamB", folder_ + "/take_webcam-2.mov"}};
  std::vector<QString> others = {extra(3), extra(4)};
  if (std::string(c.uid) == SimIDs::kInterfaceUID) others.clear();
  for (const auto& [uid, file] : files) {
    if (uid != c.uid) others.push_back(file);
  }
  std::vector<double> durations;
  for (const auto& file : others) {
    const double d = probeDuration(file);
    EXPECT_GT(d, 5.9) << file.toStdString();  // the take ran 6 s
    durations.push_back(d);
  }
  const auto [shortest, longest] = std::minmax_element(durations.begin(), durations.end());
  EXPECT_LT(*longest - *shortest, 0.15);
}

INSTANTIATE_TEST_SUITE_P(Sources, UnplugMidTake,
                         ::testing::Values(UnplugCase{SimIDs::kMicrophoneUID, "Mic", SimIDs::kMicrophoneName},
                                           UnplugCase{SimIDs::kInterfaceUID, "Extra input", SimIDs::kInterfaceName},
                                           UnplugCase{"CamA", "Webcam", "Camera A"},
                                           UnplugCase{"CamB", "Extra webcam", "Camera B"}));

TEST_F(DeviceEventsTest, UnplugOutsideATakeOrOfAnUnusedDeviceChangesNothingDuringIt) {
  auto& r = makeTakeRecorder(false);
  r.setExtraAudioInputs({});
  settle();
  start(video());
  record(0.5);
  sim().disconnect(SimIDs::kInterfaceUID);  // not part of this take
  record(0.5);
  EXPECT_FALSE(r.lastError());
  EXPECT_EQ(r.selectedMicDeviceID(), kMic);
  stop();
}

TEST_F(DeviceEventsTest, InventoryChangeWhileIdleClearsVanishedChoicesAndRows) {
  auto& r = camerasAndInputs();
  const auto camRow = ExtraCameraConfig{QUuid::createUuid(), QString("CamB")};
  auto keptRow = extraRow(kMic, 0);
  r.setExtraCameras({camRow, ExtraCameraConfig{QUuid::createUuid(), std::nullopt}});
  r.setExtraAudioInputs({extraRow(kInterface, 2), keptRow});
  settle();
  sim().disconnect("CamB");
  sim().disconnect(SimIDs::kInterfaceUID);
  settle();
  ASSERT_EQ(r.extraCameras().size(), 2);
  EXPECT_FALSE(r.extraCameras()[0].deviceID);
  EXPECT_EQ(r.extraCameras()[0].id, camRow.id);
  ASSERT_EQ(r.extraAudioInputs().size(), 2);
  EXPECT_FALSE(r.extraAudioInputs()[0].deviceID);
  EXPECT_EQ(r.extraAudioInputs()[1], keptRow);
  EXPECT_EQ(r.selectedCameraDeviceID(), QString("CamA"));
  EXPECT_TRUE(r.take().cameras.extraCameraRigs.empty());

  sim().disconnect(SimIDs::kMicrophoneUID);
  sim().disconnect("CamA");
  settle();
  EXPECT_FALSE(r.selectedMicDeviceID());
  EXPECT_FALSE(r.selectedCameraDeviceID());
  EXPECT_FALSE(r.take().monitors.micPreviewSession);
}

TEST_F(DeviceEventsTest, InventoryChangeDuringATakeChangesNoChoice) {
  auto& r = makeTakeRecorder(false);
  settle();
  start(video());
  record(0.3);
  sim().disconnect(SimIDs::kMicrophoneUID);
  record(0.3);
  EXPECT_EQ(r.selectedMicDeviceID(), kMic);
  EXPECT_EQ(r.extraAudioInputs()[0].deviceID, kInterface);
  stop();
}

TEST_F(DeviceEventsTest, RuntimeErrorRebuildsTheMicQuietlyWhenIdleAndIsToldDuringATake) {
  auto& r = makeTakeRecorder(false);
  settle();
  auto before = r.take().monitors.micPreviewSession;
  sim().failSessionsUsing(SimIDs::kMicrophoneUID, PlatformError{"sim", 1, "The device stopped"});
  settle();
  EXPECT_TRUE(r.take().monitors.micPreviewSession);
  EXPECT_NE(r.take().monitors.micPreviewSession, before);
  EXPECT_FALSE(r.lastError());

  start(video());
  record(0.3);
  auto during = r.take().monitors.micPreviewSession;
  sim().failSessionsUsing(SimIDs::kMicrophoneUID, PlatformError{"sim", 1, "The device stopped"});
  record(0.3);
  EXPECT_EQ(r.lastError(), DeviceEvents::captureStoppedSentence({"Mic"}, "The device stopped"));
  EXPECT_EQ(r.take().monitors.micPreviewSession, during);
  stop();
}

// No watchdog sees an extra input stall: one whose session failed during a
// take is built again once the take is over, not during it.
TEST_F(DeviceEventsTest, AnExtraInputFailingDuringATakeIsRebuiltOnceTheTakeIsOver) {
  auto& r = makeTakeRecorder(false);
  settle();
  const auto& m = r.take().monitors;
  start(video());
  record(0.3);
  ASSERT_EQ(m.extraPreviews.size(), 1u);
  const auto during = m.extraPreviews[0].session;
  sim().failSessionsUsing(SimIDs::kInterfaceUID, PlatformError{"sim", 1, "The device stopped"});
  record(0.3);
  EXPECT_EQ(r.lastError(), DeviceEvents::captureStoppedSentence({"Extra input"}, "The device stopped"));
  record(4.5);  // watchdog ticks during the take
  ASSERT_EQ(m.extraPreviews.size(), 1u);
  EXPECT_EQ(m.extraPreviews[0].session, during);
  EXPECT_FALSE(during->isRunning());
  stop();
  advance(2.5);  // a tick after the take
  settle();
  ASSERT_EQ(m.extraPreviews.size(), 1u);
  EXPECT_NE(m.extraPreviews[0].session, during);
  EXPECT_TRUE(m.extraPreviews[0].session->isRunning());
  EXPECT_EQ(m.extraPreviews[0].deviceID, kInterface);
}

TEST_F(DeviceEventsTest, WebcamSessionFailingIdleIsRebuiltThreeTimesThenOneSentence) {
  auto& r = camerasAndInputs();
  for (int failure = 1; failure <= 5; ++failure) {
    // Fails before it has delivered a frame: the budget is not given back.
    sim().failSessionsUsing("CamA", PlatformError{"sim", 2, "Camera in use"});
    vt_->runUntilIdle();
  }
  EXPECT_EQ(countLines("webcam session failed — rebuilding (attempt 3)"), 1);
  EXPECT_EQ(countLines("(attempt 4)"), 0);
  EXPECT_EQ(r.lastError(), DeviceEvents::cameraGiveUpSentence("webcam", "Camera A"));
  EXPECT_EQ(log_->count("configureWebcamPreview"), 1 + 3);  // the choice, then three rebuilds
}

TEST_F(DeviceEventsTest, ExtraCameraFailingIdleIsRebuiltAndItsBudgetComesBackWhenItDelivers) {
  auto& r = camerasAndInputs();
  sim().failSessionsUsing("CamB", PlatformError{"sim", 2, "Camera in use"});
  settle();
  ASSERT_EQ(r.take().cameras.extraCameraRigs.size(), 1u);
  EXPECT_TRUE(r.take().cameras.extraCameraRigs[0]->session->isRunning());
  EXPECT_EQ(countLines("rebuild attempt 1 — session running again"), 1);
  advance(2.5);  // frames arrive; a tick sees it working again
  EXPECT_TRUE(r.take().health.cameraRepairs.keys().empty());
  EXPECT_FALSE(r.lastError());
}

TEST_F(DeviceEventsTest, OutputClockSentencesDuringATake) {
  auto& r = makeTakeRecorder(false);
  settle();
  start(video());
  record(0.3);
  sim().changeNominalRate(SimIDs::kBuiltInOutputUID, 44100);
  record(0.3);
  EXPECT_EQ(r.lastError(), QString::fromUtf8("Your output device's sample rate changed mid-recording (48000Hz → "
                                             "44100Hz). The recording is unaffected, and the sound server converts "
                                             "what you're hearing to the new rate."));
  // Back to the start rate on the same device: no new sentence.
  r.setLastError(QString("earlier"));
  sim().changeNominalRate(SimIDs::kBuiltInOutputUID, 48000);
  record(0.3);
  EXPECT_EQ(r.lastError(), QString("earlier"));
  ASSERT_TRUE(r.systemOutputStatus());
  EXPECT_EQ(r.systemOutputStatus()->sampleRate, 48000);
  stop();
  // Outside a take only the status follows.
  r.setLastError(std::nullopt);
  sim().changeNominalRate(SimIDs::kBuiltInOutputUID, 96000);
  settle();
  EXPECT_FALSE(r.lastError());
  EXPECT_EQ(r.systemOutputStatus()->sampleRate, 96000);
}

TEST_F(DeviceEventsTest, OutputDeviceChangeDuringATake) {
  auto& r = makeTakeRecorder(false);
  settle();
  start(video());
  record(0.3);
  auto& hw = sim().audio();
  ASSERT_TRUE(hw.setDefaultSystemOutputDevice(sim().audioObjectID(SimIDs::kCompanionUID)));
  record(0.3);
  EXPECT_EQ(r.lastError(), QString("The default output device changed mid-recording. The recording is unaffected, but "
                                    "you may not be hearing it through the device you expect."));
  stop();
}

}  // namespace
}  // namespace trovix::testing
