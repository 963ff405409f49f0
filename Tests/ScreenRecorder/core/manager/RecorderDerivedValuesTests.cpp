#include "RecorderTestSupport.h"
#include "support/TestSettings.h"

using namespace trovix;
using namespace trovix::testing;

namespace {

class DerivedValuesTest : public RecorderTest {
 protected:
  ScreenRecorderManager& ready(std::vector<SimDisplaySpec> displays) {
    auto catalogue = SimCatalogue::standard();
    catalogue.displays = std::move(displays);
    useCatalogue(catalogue);
    auto& r = makeRecorder();
    settle();
    return r;
  }
  static SimDisplaySpec display(uint32_t id, int w, int h, double scale, std::string name, bool hasScreen = true) {
    SimDisplaySpec d;
    d.displayID = id;
    d.widthPoints = w;
    d.heightPoints = h;
    d.scale = scale;
    d.name = std::move(name);
    d.hasScreen = hasScreen;
    return d;
  }
};

TEST_F(DerivedValuesTest, CaptureAreaLabelBranches) {
  auto& r = ready({display(1, 1512, 982, 2, "Built-in Display")});
  EXPECT_EQ(r.captureAreaLabel(), QString::fromUtf8("Built-in Display · 3024×1964"));

  r.setScreenCaptureMode(CaptureModeChoice::window);
  r.setSelectedWindowTitle(QString("notes.txt"));
  EXPECT_EQ(r.captureAreaLabel(), QString::fromUtf8("Window · none chosen"));
  r.setSelectedWindowID(102u);
  EXPECT_EQ(r.captureAreaLabel(), QString::fromUtf8("Window · notes.txt"));
  r.setSelectedWindowTitle(std::nullopt);
  EXPECT_EQ(r.captureAreaLabel(), QString::fromUtf8("Window · none chosen"));

  r.setScreenCaptureMode(CaptureModeChoice::region);
  r.setCaptureRegion(CaptureRegion{1, QRectF(10, 10, 800, 450)});
  EXPECT_EQ(r.captureAreaLabel(), QString::fromUtf8("Area · 1600×900"));
  r.setAspectPreset(AspectPreset::vertical);
  EXPECT_EQ(r.captureAreaLabel(), QString::fromUtf8("Area · 504×896 · 9:16"));
  r.setAspectPreset(AspectPreset::square);
  EXPECT_EQ(r.captureAreaLabel(), QString::fromUtf8("Area · 900×900 · 1:1"));
  r.setAspectPreset(AspectPreset::widescreen);
  r.setCaptureRegion(CaptureRegion{1, QRectF(0, 0, 1512, 982)});
  EXPECT_EQ(r.captureAreaLabel(), QString::fromUtf8("Area · 3008×1692 · 16:9"));

  // A region on a display that is not listed: the whole display.
  r.setCaptureRegion(CaptureRegion{9, QRectF(0, 0, 100, 100)});
  EXPECT_EQ(r.captureAreaLabel(), QString::fromUtf8("Built-in Display · 3024×1964"));
}

TEST_F(DerivedValuesTest, RegionOnADisplayWithoutScreenUsesScaleTwoAndTheCap) {
  auto& r = ready({display(1, 1512, 982, 2, "A"), display(7, 3000, 2000, 1, "B", false)});
  r.setScreenCaptureMode(CaptureModeChoice::region);
  r.setCaptureRegion(CaptureRegion{7, QRectF(0, 0, 2560, 1440)});
  // 5120 × 2880 pixels at the assumed scale 2, capped to 4096 × 2304.
  EXPECT_EQ(r.captureAreaLabel(), QString::fromUtf8("Area · 4096×2304"));
}

TEST_F(DerivedValuesTest, FullScreenLabelNamesTheDisplayOnlyWhenThereIsOne) {
  auto& r = ready({display(1, 1512, 982, 2, "A"), display(7, 1920, 1080, 1, "B")});
  EXPECT_EQ(r.captureAreaLabel(), QString::fromUtf8("3024×1964"));
  r.setSelectedDisplayID(7u);
  EXPECT_EQ(r.captureAreaLabel(), QString::fromUtf8("1920×1080"));
}

TEST_F(DerivedValuesTest, NoDisplay) {
  auto& r = ready({});
  EXPECT_EQ(r.effectiveDisplay(), std::nullopt);
  EXPECT_EQ(r.captureAreaLabel(), "No display");
}

TEST_F(DerivedValuesTest, EffectiveDisplayFallsBackToTheFirst) {
  auto& r = ready({display(1, 1512, 982, 2, "A"), display(7, 1920, 1080, 1, "B")});
  EXPECT_EQ(r.effectiveDisplay()->id, 1u);
  r.setSelectedDisplayID(7u);
  EXPECT_EQ(r.effectiveDisplay()->id, 7u);
  r.setSelectedDisplayID(42u);  // gone
  EXPECT_EQ(r.effectiveDisplay()->id, 1u);
}

TEST_F(DerivedValuesTest, EffectiveCaptureMode) {
  auto& r = ready({display(1, 1512, 982, 2, "A")});
  r.setScreenCaptureMode(CaptureModeChoice::window);
  EXPECT_EQ(r.effectiveCaptureMode(), CaptureModeChoice::fullScreen);
  r.setSelectedWindowID(5u);
  EXPECT_EQ(r.effectiveCaptureMode(), CaptureModeChoice::window);
  r.setScreenCaptureMode(CaptureModeChoice::region);
  EXPECT_EQ(r.effectiveCaptureMode(), CaptureModeChoice::fullScreen);
  r.setCaptureRegion(CaptureRegion{1, QRectF(0, 0, 10, 10)});
  EXPECT_EQ(r.effectiveCaptureMode(), CaptureModeChoice::region);
}

TEST_F(DerivedValuesTest, ArmedTrackCountCountsTheDawSlotOnce) {
  auto& r = ready({display(1, 1512, 982, 2, "A")});
  EXPECT_EQ(r.armedTrackCount(), 1);  // the screen
  r.setScreenEnabled(false);
  EXPECT_EQ(r.armedTrackCount(), 0);
  r.setCaptureSystemAudioForDaw(true);
  r.setSelectedDawDeviceID(QString("SimInterface8"));
  EXPECT_EQ(r.armedTrackCount(), 1);
  r.setCaptureSystemAudioForDaw(false);
  EXPECT_EQ(r.armedTrackCount(), 1);
  auto unset = ExtraAudioInputConfig::newRow();
  auto set = ExtraAudioInputConfig::newRow();
  set.deviceID = QString("SimInterface8");
  r.setExtraAudioInputs({unset, set});
  r.setSelectedMicDeviceID(QString("BuiltInMicrophoneDevice"));
  r.setSelectedCameraDeviceID(QString("SimCamera-0001"));
  r.setExtraCameras({ExtraCameraConfig{QUuid::createUuid(), std::nullopt},
                     ExtraCameraConfig{QUuid::createUuid(), QString("cam2")}});
  EXPECT_EQ(r.armedCameraCount(), 2);
  EXPECT_EQ(r.armedTrackCount(), 5);
}

TEST_F(DerivedValuesTest, CrashReportForSharingFraming) {
  auto& r = ready({display(1, 1512, 982, 2, "A")});
  monitoring_->diagnostics = "Trovix 1.0 (7)\nState: Ready";
  EXPECT_EQ(r.crashReportForSharing(), "========== SETUP / DIAGNOSTICS ==========\nTrovix 1.0 (7)\nState: Ready");
  r.setPendingCrashReport(QString("boom\nat frame 3"));
  EXPECT_EQ(r.crashReportForSharing(),
            "========== CRASH REPORT ==========\nboom\nat frame 3\n\n========== SETUP / DIAGNOSTICS ==========\n"
            "Trovix 1.0 (7)\nState: Ready");
}

TEST(CappedCaptureSize, Examples) {
  QTemporaryDir dir;
  TestSettings settings(dir);
  using P = std::pair<int, int>;
  EXPECT_EQ(ScreenRecorderManager::cappedCaptureSize(5120, 2880), (P{4096, 2304}));
  EXPECT_EQ(ScreenRecorderManager::cappedCaptureSize(6016, 3384), (P{4096, 2304}));
  EXPECT_EQ(ScreenRecorderManager::cappedCaptureSize(4098, 2304), (P{4096, 2302}));
  EXPECT_EQ(ScreenRecorderManager::cappedCaptureSize(3840, 2160), (P{3840, 2160}));
  EXPECT_EQ(ScreenRecorderManager::cappedCaptureSize(0, 5000), (P{0, 5000}));
  Defaults::standard().set("screenCaptureNativeResolution", true);
  EXPECT_EQ(ScreenRecorderManager::cappedCaptureSize(5120, 2880), (P{5120, 2880}));
}

}  // namespace
