#include "RecorderTestSupport.h"

using namespace trovix;
using namespace trovix::testing;

namespace {

class RecorderReactionsTest : public RecorderTest {
 protected:
  ScreenRecorderManager& ready() {
    auto& r = makeRecorder();
    settle();
    log_->calls.clear();
    return r;
  }
};

TEST_F(RecorderReactionsTest, SameScreenRateStoresNothing) {
  auto& r = ready();
  int notified = 0;
  QObject::connect(&r, &ScreenRecorderManager::screenFrameRateChanged, [&] { ++notified; });
  r.setScreenFrameRate(60);
  EXPECT_FALSE(defaults().contains("screenFrameRate"));
  EXPECT_EQ(log_->count("syncRegionGuide"), 0);
  r.setScreenFrameRate(30);
  EXPECT_EQ(defaults().integer("screenFrameRate"), 30);
  EXPECT_EQ(log_->count("syncRegionGuide"), 1);
  EXPECT_EQ(notified, 2);
}

TEST_F(RecorderReactionsTest, MultiCameraRuleLowersAndRestoresTheScreenRate) {
  auto& r = ready();
  r.setSelectedCameraDeviceID(QString("SimCamera-0001"));
  EXPECT_EQ(r.screenFrameRate(), 60);
  r.setExtraCameras({ExtraCameraConfig{QUuid::createUuid(), QString("cam2")}});
  EXPECT_EQ(r.screenFrameRate(), 30);
  EXPECT_EQ(r.multiCameraScreenRate(), MultiCameraScreenRate::switched(60));
  EXPECT_EQ(r.multiCameraScreenRateNote(), 60);
  EXPECT_EQ(defaults().integer("screenFrameRateBeforeMultiCamera"), 60);
  EXPECT_EQ(defaults().integer("screenFrameRate"), 30);
  EXPECT_FALSE(r.settingScreenRateAutomatically());

  r.setExtraCameras({});
  EXPECT_EQ(r.screenFrameRate(), 60);
  EXPECT_EQ(r.multiCameraScreenRate(), MultiCameraScreenRate::idle());
  EXPECT_EQ(r.multiCameraScreenRateNote(), std::nullopt);
  EXPECT_FALSE(defaults().contains("screenFrameRateBeforeMultiCamera"));
}

TEST_F(RecorderReactionsTest, ManualRateWithTwoCamerasOverridesTheRule) {
  defaults().set("screenFrameRate", 30);
  auto& r = ready();
  r.setSelectedCameraDeviceID(QString("SimCamera-0001"));
  r.setExtraCameras({ExtraCameraConfig{QUuid::createUuid(), QString("cam2")}});
  defaults().set("screenFrameRateBeforeMultiCamera", 24);
  r.setScreenFrameRate(60);
  EXPECT_EQ(defaults().integer("screenFrameRate"), 60);
  EXPECT_EQ(r.multiCameraScreenRate(), MultiCameraScreenRate::overridden());
  EXPECT_EQ(r.multiCameraScreenRateNote(), std::nullopt);
  EXPECT_FALSE(defaults().contains("screenFrameRateBeforeMultiCamera"));
}

TEST_F(RecorderReactionsTest, EqualExtraCameraListRunsNothing) {
  auto& r = ready();
  const ExtraCameraList rows{ExtraCameraConfig{QUuid::createUuid(), std::nullopt}};
  r.setExtraCameras(rows);  // a row without a device still changes the list
  EXPECT_EQ(log_->count("scheduleExtraCameraReconcile"), 1);
  r.setExtraCameras(rows);
  EXPECT_EQ(log_->count("scheduleExtraCameraReconcile"), 1);
}

TEST_F(RecorderReactionsTest, MicrophoneChoiceResetsChannelRemembersDeviceAndRebuildsSession) {
  auto& r = ready();
  r.setSelectedMicChannelIndex(3);
  r.setSelectedMicDeviceID(QString("SimInterface8"));
  EXPECT_EQ(r.selectedMicChannelIndex(), 0);
  EXPECT_EQ(defaults().string("lastUsedAudioDeviceID"), QString("SimInterface8"));
  EXPECT_EQ(log_->count("configureMicPreview"), 0);  // a main-thread task, not inline
  settle();
  EXPECT_EQ(log_->count("configureMicPreview"), 1);
  r.setSelectedMicDeviceID(std::nullopt);
  EXPECT_EQ(defaults().string("lastUsedAudioDeviceID"), QString("SimInterface8"));
  r.setSelectedMicDeviceID(std::nullopt);  // unchanged: nothing more
  settle();
  EXPECT_EQ(log_->count("configureMicPreview"), 2);
}

TEST_F(RecorderReactionsTest, ExtraInputsResyncOrRebuildByDeviceSet) {
  auto& r = ready();
  ExtraAudioInputConfig row = ExtraAudioInputConfig::newRow();
  r.setExtraAudioInputs({row});  // a row more: rebuild
  settle();
  EXPECT_EQ(log_->count("configureExtraPreviews"), 1);
  row.deviceID = QString("SimInterface8");
  r.setExtraAudioInputs({row});  // a device more: rebuild, and remembered
  settle();
  EXPECT_EQ(log_->count("configureExtraPreviews"), 2);
  EXPECT_EQ(defaults().string("lastUsedAudioDeviceID"), QString("SimInterface8"));
  row.channelIndex = 4;
  row.gainDB = -3;
  r.setExtraAudioInputs({row});  // same devices and rows: only the routing snapshot
  settle();
  EXPECT_EQ(log_->count("configureExtraPreviews"), 2);
  EXPECT_EQ(log_->count("syncRoutingCache"), 1);
}

TEST_F(RecorderReactionsTest, ComputerAudioStopsAtOnceAndRestartsInATask) {
  auto& r = ready();
  r.setCaptureSystemAudioForDaw(true);
  EXPECT_EQ(log_->count("stopSystemAudioRelay"), 0);
  settle();
  EXPECT_EQ(log_->calls, (QStringList{"startSystemAudioRelayIfNeeded", "configureDawPreview"}));
  log_->calls.clear();
  r.setCaptureSystemAudioForDaw(false);
  EXPECT_EQ(log_->calls, QStringList{"stopSystemAudioRelay"});
  settle();
  // Unticked when the task runs: no start, the session moves off the companion.
  EXPECT_EQ(log_->calls, (QStringList{"stopSystemAudioRelay", "configureDawPreview"}));
  EXPECT_FALSE(defaults().contains("captureSystemAudioForDaw"));  // never stored
}

TEST_F(RecorderReactionsTest, LowLatencyIsStoredAndRestartsTheRelayOnlyWhenIdleWithComputerAudio) {
  auto& r = ready();
  r.setLowLatencyMonitoring(true);
  EXPECT_EQ(defaults().boolean("lowLatencyMonitoring"), true);
  settle();
  EXPECT_TRUE(log_->calls.isEmpty());
  r.setCaptureSystemAudioForDaw(true);
  settle();
  log_->calls.clear();
  r.setLowLatencyMonitoring(false);
  settle();
  EXPECT_EQ(log_->calls, (QStringList{"stopSystemAudioRelay", "startSystemAudioRelayIfNeeded", "configureDawPreview"}));
  log_->calls.clear();
  r.setIsRecording(true);
  log_->calls.clear();
  r.setLowLatencyMonitoring(true);
  settle();
  EXPECT_TRUE(log_->calls.isEmpty());
}

TEST_F(RecorderReactionsTest, ColourPanelChoiceBecomesTheRippleColour) {
  auto& r = ready();
  r.clickColourChanged(QColor::fromRgb(0x10, 0x20, 0x30, 0x80));
  EXPECT_EQ(defaults().string("clickRippleColorHex"), QString("102030"));
  EXPECT_EQ(log_->count("syncRegionGuide"), 1);
  r.clickColourChanged(QColor::fromRgb(0x10, 0x20, 0x30, 0x80));  // the same colour: no reaction
  EXPECT_EQ(log_->count("syncRegionGuide"), 1);
}

TEST_F(RecorderReactionsTest, GainsAreStoredAndResynced) {
  auto& r = ready();
  r.setMicGainDB(-4.5);
  r.setDawGainDB(2);
  r.setDawGainDB(2);
  EXPECT_EQ(defaults().number("micGainDB"), -4.5);
  EXPECT_EQ(defaults().number("dawGainDB"), 2.0);
  EXPECT_EQ(log_->count("syncRoutingCache"), 2);
}

TEST_F(RecorderReactionsTest, MonitorOutputIsStoredOrRemoved) {
  auto& r = ready();
  r.setSystemAudioMonitorUID(QString("SimInterface8"));
  EXPECT_EQ(defaults().string("systemAudioMonitorUID"), QString("SimInterface8"));
  r.setSystemAudioMonitorUID(std::nullopt);
  EXPECT_FALSE(defaults().contains("systemAudioMonitorUID"));
}

TEST_F(RecorderReactionsTest, DisplayChoiceDropsARegionOnAnotherDisplay) {
  auto& r = ready();
  r.setCaptureRegion(CaptureRegion{1, QRectF(0, 0, 100, 100)});
  defaults().set("captureRegion", QJsonArray{1, 0, 0, 100, 100});
  r.setSelectedDisplayID(1u);
  EXPECT_TRUE(r.captureRegion().has_value());
  EXPECT_EQ(defaults().integer("selectedDisplayID"), 1);
  r.setSelectedDisplayID(2u);
  EXPECT_EQ(r.captureRegion(), std::nullopt);
  EXPECT_FALSE(defaults().contains("captureRegion"));
  r.setSelectedDisplayID(std::nullopt);
  EXPECT_EQ(defaults().integer("selectedDisplayID"), 2);  // an emptied choice is not written
}

TEST_F(RecorderReactionsTest, CaptureModeAndGuideReactOnEveryAssignment) {
  auto& r = ready();
  r.setRegionGuideVisible(false);
  EXPECT_EQ(log_->calls, QStringList{"syncRegionGuide"});
  log_->calls.clear();
  r.setScreenCaptureMode(CaptureModeChoice::fullScreen);
  EXPECT_EQ(defaults().string("screenCaptureMode"), QString("fullScreen"));
  EXPECT_FALSE(r.regionGuideVisible());
  EXPECT_EQ(log_->calls, (QStringList{"syncRegionGuide", "syncClickHighlight"}));
  log_->calls.clear();
  r.setScreenCaptureMode(CaptureModeChoice::window);
  EXPECT_TRUE(r.regionGuideVisible());
  EXPECT_EQ(log_->calls, (QStringList{"syncRegionGuide", "syncRegionGuide", "syncClickHighlight"}));
  r.setSelectedWindowID(77u);
  EXPECT_EQ(defaults().integer("selectedWindowID"), 77);
  r.setAspectPreset(AspectPreset::vertical);
  EXPECT_EQ(defaults().string("captureAspectPreset"), QString("vertical"));
}

TEST_F(RecorderReactionsTest, RecordingStateSyncsOverlaysAndPreviews) {
  auto& r = ready();
  r.setIsRecording(false);  // always, even unchanged
  EXPECT_EQ(log_->calls,
            (QStringList{"syncRegionGuide", "refreshFloatingPreviewContent", "refreshExtraCameraWindows"}));
}

TEST_F(RecorderReactionsTest, PreviewSizeResizesTheFloatingWindowKeepingItsTopLeft) {
  auto& r = ready();
  monitoring_->windowFrame = Rect{100, 500, 240, 135};
  r.setWebcamPreviewSize(WebcamPreviewSize::medium);
  EXPECT_EQ(monitoring_->windowFrame, (Rect{100, 432, 360, 203}));
  EXPECT_EQ(defaults().string("webcamPreviewSize"), QString("medium"));
  EXPECT_EQ(log_->count("refreshFloatingPreviewContent"), 1);
  r.setWebcamPreviewSize(WebcamPreviewSize::large);
  EXPECT_EQ(monitoring_->windowFrame, (Rect{100, 342, 520, 293}));
  r.setWebcamPreviewSize(WebcamPreviewSize::small);
  EXPECT_EQ(monitoring_->windowFrame, (Rect{100, 500, 240, 135}));
  monitoring_->windowFrame.reset();
  r.setWebcamPreviewSize(WebcamPreviewSize::large);  // no window: stored only
  EXPECT_EQ(defaults().string("webcamPreviewSize"), QString("large"));
  EXPECT_EQ(log_->count("refreshFloatingPreviewContent"), 3);
}

}  // namespace
