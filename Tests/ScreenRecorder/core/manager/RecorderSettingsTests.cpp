#include <QJsonObject>
#include <limits>

#include "RecorderTestSupport.h"

using namespace trovix;
using namespace trovix::testing;

namespace {

class RecorderSettingsTest : public RecorderTest {};

TEST_F(RecorderSettingsTest, FreshProfileGivesEveryDocumentedInitialValue) {
  auto& r = makeRecorder();
  EXPECT_FALSE(r.isRecording());
  EXPECT_FALSE(r.isBusy());
  EXPECT_EQ(r.recordingStartDate(), std::nullopt);
  EXPECT_EQ(r.statusMessage(), "Ready");
  EXPECT_EQ(r.lastError(), std::nullopt);
  EXPECT_EQ(r.pendingCrashReport(), std::nullopt);
  EXPECT_EQ(r.selectedMicDeviceID(), std::nullopt);
  EXPECT_EQ(r.selectedMicChannelIndex(), 0);
  EXPECT_EQ(r.micTrackName(), "");
  EXPECT_EQ(r.selectedDawDeviceID(), std::nullopt);
  EXPECT_FALSE(r.lowLatencyMonitoring());
  EXPECT_FALSE(r.captureSystemAudioForDaw());
  EXPECT_FALSE(r.isHoldingAudioRouting());
  EXPECT_TRUE(r.extraAudioInputs().isEmpty());
  EXPECT_EQ(r.selectedCameraDeviceID(), std::nullopt);
  EXPECT_EQ(r.webcamPreviewSession(), nullptr);
  EXPECT_TRUE(r.extraCameras().isEmpty());
  EXPECT_TRUE(r.hiddenExtraCameraPreviews().isEmpty());
  EXPECT_FALSE(r.showMouseClicks());
  EXPECT_EQ(r.clickRippleColor().toHex(), "ffcc00");
  EXPECT_EQ(r.micGainDB(), 0);
  EXPECT_EQ(r.screenFrameRate(), 60);
  EXPECT_EQ(r.systemAudioMonitorUID(), std::nullopt);
  EXPECT_EQ(r.dawGainDB(), 0);
  EXPECT_TRUE(r.screenEnabled());
  EXPECT_EQ(r.screenCaptureMode(), CaptureModeChoice::fullScreen);
  EXPECT_EQ(r.captureRegion(), std::nullopt);
  EXPECT_EQ(r.aspectPreset(), AspectPreset::freeform);
  EXPECT_EQ(r.selectedWindowID(), std::nullopt);
  EXPECT_EQ(r.selectedWindowTitle(), std::nullopt);
  EXPECT_EQ(r.selectedDisplayID(), std::nullopt);
  EXPECT_EQ(r.markerCount(), 0);
  EXPECT_FALSE(r.markerJustAdded());
  EXPECT_FALSE(r.activeMicTrack() || r.activeDawTrack() || r.activeWebcamTrack());
  EXPECT_FALSE(r.webcamPreviewVisible());
  EXPECT_EQ(r.webcamPreviewSize(), WebcamPreviewSize::small);
  EXPECT_EQ(r.multiCameraScreenRateNote(), std::nullopt);
  EXPECT_TRUE(r.cameraResolutions().isEmpty());
  EXPECT_FALSE(r.crashReportCopied());
  EXPECT_EQ(r.multiCameraScreenRate(), MultiCameraScreenRate::idle());
  // Nothing was restored, so no capture-area reaction ran and nothing was written
  // but the clean-exit flag.
  EXPECT_EQ(log_->count("syncClickHighlight"), 0);
  EXPECT_EQ(defaults().value("screenFrameRate").type(), QJsonValue::Undefined);
  EXPECT_EQ(defaults().boolean("trovixWasRunning"), true);
}

TEST_F(RecorderSettingsTest, CreatesTheSixQueuesWithTheirLabels) {
  auto& r = makeRecorder();
  EXPECT_EQ(r.videoOutputQueue()->label(), "com.screenrecorder.videoOutput");
  EXPECT_EQ(r.sessionControlQueue()->label(), "com.screenrecorder.sessionControl");
  EXPECT_EQ(r.micOutputQueue()->label(), "com.screenrecorder.micOutput");
  EXPECT_EQ(r.dawOutputQueue()->label(), "com.screenrecorder.dawOutput");
  EXPECT_EQ(r.extraInputOutputQueue()->label(), "com.screenrecorder.extraInputOutput");
  EXPECT_EQ(r.webcamOutputQueue()->label(), "com.screenrecorder.webcamOutput");
}

TEST_F(RecorderSettingsTest, CapturePipelineCellsStartEmptyAndActivityIsStampedAtCreation) {
  vt_->advanceBy(std::chrono::seconds(5));
  const double created = Clocks::absoluteTime();
  auto& r = makeRecorder();
  vt_->advanceBy(std::chrono::seconds(3));
  EXPECT_EQ(r.micActivity().last(), created);
  EXPECT_EQ(r.dawActivity().last(), created);
  EXPECT_EQ(r.videoSink().read(), std::nullopt);
  EXPECT_EQ(r.webcamSink().read(), std::nullopt);
  EXPECT_EQ(r.extraCameraTaps().read(), std::nullopt);
  EXPECT_EQ(r.videoDrops().count() + r.webcamDrops().count() + r.webcamFrames().count(), 0);
  EXPECT_EQ(r.levels().micLevel(), 0.0f);
  EXPECT_NE(r.screenBeat(), nullptr);
}

struct RateCase {
  QJsonValue before;  // "screenFrameRateBeforeMultiCamera"
  QJsonValue stored;  // "screenFrameRate"
  int expected;
  bool beforeKeyRemains;
  QJsonValue storedAfter;
};

class ScreenRateRule : public RecorderTest, public ::testing::WithParamInterface<RateCase> {};

TEST_P(ScreenRateRule, StartsAtTheRuleRate) {
  const auto& c = GetParam();
  if (!c.before.isUndefined()) defaults().set("screenFrameRateBeforeMultiCamera", c.before);
  if (!c.stored.isUndefined()) defaults().set("screenFrameRate", c.stored);
  auto& r = makeRecorder();
  EXPECT_EQ(r.screenFrameRate(), c.expected);
  EXPECT_EQ(defaults().contains("screenFrameRateBeforeMultiCamera"), c.beforeKeyRemains);
  EXPECT_EQ(defaults().value("screenFrameRate"), c.storedAfter);
}

const QJsonValue kAbsent(QJsonValue::Undefined);

INSTANTIATE_TEST_SUITE_P(
    Table, ScreenRateRule,
    ::testing::Values(RateCase{kAbsent, kAbsent, 60, false, kAbsent}, RateCase{kAbsent, 25, 60, false, 25},
                      RateCase{kAbsent, 24, 24, false, 24}, RateCase{kAbsent, 30, 30, false, 30},
                      RateCase{kAbsent, "30", 60, false, "30"}, RateCase{60, 30, 60, false, 60},
                      RateCase{24, 30, 24, false, 24}, RateCase{45, 30, 30, true, 30},
                      RateCase{"60", 24, 24, true, 24}));

TEST_F(RecorderSettingsTest, StoredValuesAreReadWithTheirTypes) {
  defaults().set("lowLatencyMonitoring", true);
  defaults().set("micGainDB", -6.5);
  defaults().set("dawGainDB", "3");  // a string where a number belongs: ignored
  defaults().set("systemAudioMonitorUID", "SimInterface8");
  defaults().set("webcamPreviewSize", "large");
  auto& r = makeRecorder();
  EXPECT_TRUE(r.lowLatencyMonitoring());
  EXPECT_EQ(r.micGainDB(), -6.5);
  EXPECT_EQ(r.dawGainDB(), 0);
  EXPECT_EQ(r.systemAudioMonitorUID(), QString("SimInterface8"));
  EXPECT_EQ(r.webcamPreviewSize(), WebcamPreviewSize::large);
  // Reading them ran no reaction.
  EXPECT_EQ(log_->count("syncRoutingCache"), 0);
  EXPECT_EQ(log_->count("stopSystemAudioRelay"), 0);
}

TEST_F(RecorderSettingsTest, UnknownPreviewSizeGivesSmall) {
  defaults().set("webcamPreviewSize", "Large");
  EXPECT_EQ(makeRecorder().webcamPreviewSize(), WebcamPreviewSize::small);
}

struct IDCase {
  QJsonValue stored;
  std::optional<uint32_t> expected;
};

class StoredDisplayID : public RecorderTest, public ::testing::WithParamInterface<IDCase> {};

TEST_P(StoredDisplayID, OnlyIntegersOfThirtyTwoBitsAreTaken) {
  defaults().set("selectedDisplayID", GetParam().stored);
  defaults().set("selectedWindowID", GetParam().stored);
  auto& r = makeRecorder();
  EXPECT_EQ(r.selectedDisplayID(), GetParam().expected);
  EXPECT_EQ(r.selectedWindowID(), GetParam().expected);
  EXPECT_EQ(log_->count("syncRegionGuide"), GetParam().expected ? 2 : 0);
}

INSTANTIATE_TEST_SUITE_P(Values, StoredDisplayID,
                         ::testing::Values(IDCase{"7", std::nullopt}, IDCase{-1, std::nullopt},
                                           IDCase{QJsonValue(qint64(4294967296)), std::nullopt},
                                           IDCase{1.5, std::nullopt}, IDCase{true, std::nullopt},
                                           IDCase{QJsonValue(qint64(4294967295)), 4294967295u}, IDCase{7, 7u},
                                           IDCase{0, 0u}));

TEST_F(RecorderSettingsTest, CaptureModeMustMatchExactly) {
  defaults().set("screenCaptureMode", "Region");
  defaults().set("captureAspectPreset", "Square");
  auto& r = makeRecorder();
  EXPECT_EQ(r.screenCaptureMode(), CaptureModeChoice::fullScreen);
  EXPECT_EQ(r.aspectPreset(), AspectPreset::freeform);
  EXPECT_EQ(log_->count("syncClickHighlight"), 0);  // the mode reaction did not run
  EXPECT_EQ(log_->count("aspectPresetChanged"), 0);
  EXPECT_EQ(defaults().string("screenCaptureMode"), QString("Region"));  // left as it was
  EXPECT_FALSE(r.regionGuideVisible());
}

TEST_F(RecorderSettingsTest, ValidCaptureChoicesAreRestoredThroughTheirReactions) {
  defaults().set("screenCaptureMode", "region");
  defaults().set("captureAspectPreset", "square");
  defaults().set("captureRegion", QJsonArray{1, 10, 20, 300.5, 200});
  auto& r = makeRecorder();
  EXPECT_EQ(r.screenCaptureMode(), CaptureModeChoice::region);
  EXPECT_TRUE(r.regionGuideVisible());
  EXPECT_EQ(r.aspectPreset(), AspectPreset::square);
  EXPECT_EQ(log_->count("syncClickHighlight"), 1);
  EXPECT_EQ(log_->count("aspectPresetChanged"), 1);
  EXPECT_EQ(r.captureRegion(), (CaptureRegion{1, QRectF(10, 20, 300.5, 200)}));
  EXPECT_EQ(defaults().value("captureRegion"), QJsonValue(QJsonArray{1, 10, 20, 300.5, 200}));
}

class MalformedRegion : public RecorderTest, public ::testing::WithParamInterface<QJsonValue> {};

TEST_P(MalformedRegion, IsIgnored) {
  defaults().set("captureRegion", GetParam());
  auto& r = makeRecorder();
  EXPECT_EQ(r.captureRegion(), std::nullopt);
  EXPECT_EQ(log_->count("syncRegionGuide"), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Values, MalformedRegion,
    ::testing::Values(QJsonValue(QJsonArray{1, 10, 20, 300}), QJsonValue(QJsonArray{1, 10, 20, 300, 200, 5}),
                      QJsonValue(QJsonArray{-1, 10, 20, 300, 200}),
                      QJsonValue(QJsonArray{qint64(4294967296), 10, 20, 300, 200}),
                      QJsonValue(QJsonArray{1.5, 10, 20, 300, 200}), QJsonValue(QJsonArray{1, -10, 20, 300, 200}),
                      QJsonValue(QJsonArray{1, 10, 20, -300, 200}), QJsonValue(QJsonArray{1, 10, 20, 1e300, 200}),
                      QJsonValue(QJsonArray{1, 10, 20, 0, 200}), QJsonValue(QJsonArray{1, 10, 20, 300, "200"}),
                      QJsonValue(QJsonArray{1, 10, 20, 300, QJsonValue()}), QJsonValue("1,10,20,300,200")));

TEST_F(RecorderSettingsTest, CameraResolutionsDropUnknownValuesButRefuseWrongTypes) {
  defaults().set("cameraResolutions", QJsonObject{{"camA", "1080p"}, {"camB", "8K"}, {"camC", "4K"}});
  {
    auto& r = makeRecorder();
    EXPECT_EQ(r.cameraResolutions(),
              (CameraResolutionMap{{"camA", CameraResolution::hd}, {"camC", CameraResolution::uhd}}));
  }
  defaults().set("cameraResolutions", QJsonObject{{"camA", "1080p"}, {"camB", 5}});
  EXPECT_TRUE(makeRecorder().cameraResolutions().isEmpty());
}

TEST_F(RecorderSettingsTest, CameraResolutionChoicesArePersisted) {
  auto& r = makeRecorder();
  r.setCameraResolution(CameraResolution::hd, "SimCamera-0001");
  EXPECT_EQ(defaults().value("cameraResolutions"), QJsonValue(QJsonObject{{"SimCamera-0001", "1080p"}}));
  EXPECT_EQ(r.cameraResolution("SimCamera-0001"), CameraResolution::hd);
  EXPECT_EQ(log_->count("reholdCameraFormats:SimCamera-0001"), 1);
  r.setCameraResolution(CameraResolution::hd, "SimCamera-0001");  // already so: nothing
  EXPECT_EQ(log_->count("reholdCameraFormats:SimCamera-0001"), 1);
  r.setCameraResolution(CameraResolution::uhd, "SimCamera-0001");
  EXPECT_EQ(defaults().value("cameraResolutions"), QJsonValue(QJsonObject{}));
  EXPECT_EQ(r.cameraResolution("SimCamera-0001"), CameraResolution::uhd);
  EXPECT_EQ(r.cameraResolution("unknown"), CameraResolution::uhd);

  r.setIsRecording(true);
  r.setCameraResolution(CameraResolution::hd, "SimCamera-0001");
  EXPECT_TRUE(r.cameraResolutions().isEmpty());
  EXPECT_EQ(defaults().value("cameraResolutions"), QJsonValue(QJsonObject{}));
}

TEST_F(RecorderSettingsTest, ClickRippleColourRoundTrips) {
  defaults().set("clickRippleColorHex", "#12AbCd");
  {
    auto& r = makeRecorder();
    EXPECT_EQ(r.clickRippleColor(), Color(QString("12abcd")));
    EXPECT_EQ(defaults().string("clickRippleColorHex"), QString("12abcd"));  // written back by the reaction
    r.setClickRippleColor(Color(QColor(0x33, 0x66, 0x99)));
    EXPECT_EQ(defaults().string("clickRippleColorHex"), QString("336699"));
  }
  EXPECT_EQ(makeRecorder().clickRippleColor().toHex(), "336699");
}

}  // namespace
