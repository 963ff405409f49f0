#include <gtest/gtest.h>

#include <QJsonArray>
#include <cmath>

#include "ScreenRecorder/core/capture_area/CaptureAreaControl.h"
#include "ScreenRecorder/core/manager/RecorderTestSupport.h"
#include "ScreenRecorder/overlays/AreaGeometry.h"

namespace trovix::testing {
namespace {

// Overlays that write down what they were asked, without windows.
struct OverlayLog {
  QStringList calls;
  std::optional<CaptureRegion> lastRegion;
  QString lastLabel;
  std::optional<double> lastRatio;
  BarState lastState;
  std::optional<QRectF> lastInitial;
  RegionSelectOverlay::Completion regionCompletion;
  WindowSelectOverlay::Completion windowCompletion;
  std::vector<PickableWindow> offered;
};

class FakeGuide : public RegionGuideOverlay {
 public:
  explicit FakeGuide(std::shared_ptr<OverlayLog> log) : log_(std::move(log)) {}
  void update(const std::optional<CaptureRegion>& region, const QString& label, bool recording, bool composing,
              std::optional<double> ratio, const BarState& state) override {
    log_->calls << QStringLiteral("update %1%2").arg(composing ? "composing" : "locked", recording ? " recording" : "");
    log_->lastRegion = region;
    log_->lastLabel = label;
    log_->lastRatio = ratio;
    log_->lastState = state;
  }
  void showBarOnly(std::optional<uint32_t> id, const BarState& state) override {
    log_->calls << QStringLiteral("barOnly %1").arg(id ? QString::number(*id) : "none");
    log_->lastState = state;
  }
  void hide() override { log_->calls << "hide"; }

 private:
  std::shared_ptr<OverlayLog> log_;
};

class FakeSelect : public RegionSelectOverlay {
 public:
  explicit FakeSelect(std::shared_ptr<OverlayLog> log) : log_(std::move(log)) {}
  void begin(const Screen&, uint32_t displayID, AspectPreset, std::optional<QRectF> initial, const BarState&,
             Completion completion) override {
    log_->calls << QStringLiteral("select %1").arg(displayID);
    log_->lastInitial = initial;
    log_->regionCompletion = std::move(completion);
    open_ = true;
  }
  void refresh(const BarState&) override {}
  void close() override {
    if (open_) log_->calls << "select closed";
    open_ = false;
  }
  bool isOpen() const override { return open_; }

 private:
  std::shared_ptr<OverlayLog> log_;
  bool open_ = false;
};

class FakePicker : public WindowSelectOverlay {
 public:
  explicit FakePicker(std::shared_ptr<OverlayLog> log) : log_(std::move(log)) {}
  void begin(const Screen&, const BarState&, Completion completion) override {
    log_->calls << "pick";
    // As the real picker, it is closed when its completion runs.
    log_->windowCompletion = [this, completion = std::move(completion)](std::optional<PickableWindow> w) {
      open_ = false;
      if (completion) completion(std::move(w));
    };
    open_ = true;
  }
  void setWindows(std::vector<PickableWindow> windows) override { log_->offered = std::move(windows); }
  void refresh(const BarState&) override {}
  void dismiss() override {
    if (open_) log_->calls << "picker dismissed";
    open_ = false;
  }
  bool isOpen() const override { return open_; }

 private:
  std::shared_ptr<OverlayLog> log_;
  bool open_ = false;
};

class CaptureAreaTest : public RecorderTest {
 protected:
  void TearDown() override {
    recorder_.reset();
    control_.reset();
    RecorderTest::TearDown();
  }
  ScreenRecorderManager& makeControlled() {
    if (!sim_) useCatalogue(SimCatalogue::standard());
    control_ = std::make_shared<CaptureAreaControl>(CaptureAreaControl::Overlays{
        std::make_shared<FakeSelect>(log), std::make_shared<FakeGuide>(log), std::make_shared<FakePicker>(log)});
    RecorderServices services;
    services.overlays = control_;
    services.monitoring = monitoring_;
    services.routing = routing_;
    services.shell = shell_;
    recorder_ = std::make_unique<ScreenRecorderManager>(services);
    settle();
    log->calls.clear();
    return *recorder_;
  }
  QString lastCall() const { return log->calls.isEmpty() ? QString() : log->calls.back(); }
  // The calls after `mark` (a count taken before).
  QStringList since(qsizetype mark) const { return log->calls.mid(mark); }

  std::shared_ptr<OverlayLog> log = std::make_shared<OverlayLog>();
  std::shared_ptr<CaptureAreaControl> control_;
};

constexpr uint32_t kEditorWindow = 102;
const CaptureRegion kArea{1, QRectF(100, 100, 400, 300)};

// Every row of the decision table, by situation.
struct Situation {
  const char* name;
  bool screenOn;
  CaptureModeChoice mode;
  bool area;        // an area on the listed display
  bool window;      // a picked window that is on screen
  bool visible;     // regionGuideVisible
  bool recording;
  const char* guide;  // the guide's last call
  bool tracking;
};

class SyncTable : public CaptureAreaTest, public ::testing::WithParamInterface<Situation> {};

TEST_P(SyncTable, GuideFollowsTheSituation) {
  const auto& c = GetParam();
  auto& r = makeControlled();
  if (c.area) r.setCaptureRegion(kArea);
  if (c.window) {
    r.setSelectedWindowID(kEditorWindow);
    settle();  // the window list is read once for a window not seen yet
  }
  r.setScreenCaptureMode(c.mode);
  r.setRegionGuideVisible(c.visible);
  r.setIsRecording(c.recording);
  r.setScreenEnabled(c.screenOn);
  settle();
  EXPECT_EQ(lastCall(), QString::fromUtf8(c.guide));
  EXPECT_EQ(control_->isTrackingWindow(), c.tracking);
}

using M = CaptureModeChoice;
INSTANTIATE_TEST_SUITE_P(
    Rows, SyncTable,
    ::testing::Values(
        Situation{"screen off", false, M::region, true, false, true, false, "hide", false},
        Situation{"screen off in window mode", false, M::window, false, true, true, false, "hide", false},
        Situation{"full screen composing", true, M::fullScreen, false, false, true, false, "barOnly 1", false},
        Situation{"full screen after Done", true, M::fullScreen, false, false, false, false, "hide", false},
        Situation{"full screen recording", true, M::fullScreen, false, false, true, true, "hide", false},
        Situation{"window composing", true, M::window, false, true, true, false, "update composing", true},
        Situation{"window after Done", true, M::window, false, true, false, false, "update locked", true},
        Situation{"window recording", true, M::window, false, true, true, true, "update locked recording", true},
        Situation{"window not chosen, composing", true, M::window, false, false, true, false, "barOnly 1", false},
        Situation{"window not chosen, after Done", true, M::window, false, false, false, false, "hide", false},
        Situation{"area composing", true, M::region, true, false, true, false, "update composing", false},
        Situation{"area after Done", true, M::region, true, false, false, false, "update locked", false},
        Situation{"area recording", true, M::region, true, false, true, true, "update locked recording", false},
        Situation{"area mode without area", true, M::region, false, false, true, false, "barOnly 1", false}),
    [](const auto& info) {
      std::string n = info.param.name;
      for (auto& ch : n) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return n;
    });

TEST_F(CaptureAreaTest, AWindowThatIsGoneShowsTheBarAloneAndStopsFollowing) {
  auto& r = makeControlled();
  r.setSelectedWindowID(kEditorWindow);
  r.setScreenCaptureMode(M::window);
  settle();
  EXPECT_EQ(lastCall(), "update composing");
  ASSERT_TRUE(control_->isTrackingWindow());
  sim_->removeWindow(kEditorWindow);
  vt_->advanceBy(std::chrono::milliseconds(500));
  settle();
  EXPECT_EQ(lastCall(), "barOnly 1");
  EXPECT_FALSE(control_->isTrackingWindow());
  // Window mode stays the effective mode: the take will report the window.
  EXPECT_EQ(r.effectiveCaptureMode(), M::window);
}

TEST_F(CaptureAreaTest, TheFrameFollowsAMovedWindowEveryHalfSecond) {
  auto& r = makeControlled();
  r.setSelectedWindowID(kEditorWindow);
  r.setSelectedWindowTitle(QStringLiteral("Editor \u2014 notes.txt"));
  r.setScreenCaptureMode(M::window);
  settle();
  ASSERT_TRUE(log->lastRegion);
  EXPECT_EQ(log->lastRegion->rect, QRectF(300, 200, 900, 600));
  EXPECT_EQ(log->lastLabel, QStringLiteral("Editor \u2014 notes.txt"));
  EXPECT_EQ(log->lastRatio, std::nullopt);
  sim_->updateWindow({kEditorWindow, {350, 250, 700, 500}, 100, "notes.txt", true});
  vt_->advanceBy(std::chrono::milliseconds(499));
  settle();
  EXPECT_EQ(log->lastRegion->rect, QRectF(300, 200, 900, 600));
  vt_->advanceBy(std::chrono::milliseconds(1));
  settle();
  EXPECT_EQ(log->lastRegion->rect, QRectF(350, 250, 700, 500));
  // Leaving window mode stops the timer.
  r.setCaptureRegion(kArea);
  r.setScreenCaptureMode(M::region);
  EXPECT_FALSE(control_->isTrackingWindow());
}

TEST_F(CaptureAreaTest, WindowOnASecondDisplayIsRelativeToThatDisplay) {
  SimCatalogue catalogue = SimCatalogue::standard();
  SimDisplaySpec second = SimCatalogue::standardDisplay();
  second.displayID = 2;
  second.originX = 1512;
  second.widthPoints = 1920;
  second.heightPoints = 1080;
  second.scale = 1;
  catalogue.displays.push_back(second);
  catalogue.windows.push_back({201, {1612, 100, 600, 400}, 100, "two", true});
  useCatalogue(catalogue);
  auto& r = makeControlled();
  r.setSelectedWindowID(201);
  r.setScreenCaptureMode(M::window);
  settle();
  const auto area = r.selectedWindowRegion();
  ASSERT_TRUE(area);
  EXPECT_EQ(area->displayID, 2u);
  EXPECT_EQ(area->rect, QRectF(100, 100, 600, 400));
}

TEST_F(CaptureAreaTest, AreaModeUpdatesWithLabelRatioAndBarState) {
  auto& r = makeControlled();
  r.setShowMouseClicks(true);
  r.setScreenFrameRate(30);
  r.setCaptureRegion(CaptureRegion{1, QRectF(0, 0, 960, 540)});
  r.setScreenCaptureMode(M::region);
  r.setAspectPreset(AspectPreset::square);
  // The square reshape keeps the area: 720 × 720 points at scale 2.
  EXPECT_EQ(log->lastLabel, QStringLiteral("1440 \u00D7 1440  \u00B7  1:1"));
  EXPECT_EQ(log->lastRatio, 1.0);
  EXPECT_EQ(log->lastState.mode, M::region);
  EXPECT_EQ(log->lastState.aspect, AspectPreset::square);
  EXPECT_EQ(log->lastState.frameRate, 30);
  EXPECT_EQ(log->lastState.frameRateOptions, (std::vector<int>{24, 30, 60}));
  EXPECT_TRUE(log->lastState.clicksOn);
  EXPECT_TRUE(log->lastState.clicksAvailable);
  EXPECT_EQ(log->lastState.clickColour, r.clickRippleColor().qColor());
  EXPECT_FALSE(log->lastState.isRecording);
  // The label of an unreshaped 960 × 540 area with the square preset.
  EXPECT_EQ(AreaGeometry::regionLabel(CaptureRegion{1, QRectF(0, 0, 960, 540)}, 2, AspectPreset::square),
            QStringLiteral("1080 \u00D7 1080  \u00B7  1:1"));
  r.setScreenCaptureMode(M::window);
  EXPECT_FALSE(CaptureAreaControl::currentBarState(r).clicksAvailable);
}

TEST_F(CaptureAreaTest, ReshapingToAPresetKeepsSizeAndCentreOnTheScreen) {
  SimCatalogue catalogue = SimCatalogue::standard();
  catalogue.displays[0].widthPoints = 1440;
  catalogue.displays[0].heightPoints = 900;
  useCatalogue(catalogue);
  auto& r = makeControlled();
  r.setCaptureRegion(CaptureRegion{1, QRectF(200, 200, 1000, 500)});
  r.setScreenCaptureMode(M::region);
  r.setRegionGuideVisible(false);
  r.setAspectPreset(AspectPreset::widescreen);
  ASSERT_TRUE(r.captureRegion());
  const QRectF rect = r.captureRegion()->rect;
  EXPECT_NEAR(rect.width(), 942.809, 1e-3);
  EXPECT_NEAR(rect.height(), 530.330, 1e-3);
  EXPECT_NEAR(rect.center().x(), 700, 1e-9);
  EXPECT_NEAR(rect.center().y(), 450, 1e-9);
  EXPECT_TRUE(r.regionGuideVisible());
  // Stored as well.
  EXPECT_NEAR(defaults().numberArray("captureRegion")->at(3), 942.809, 1e-3);
}

TEST_F(CaptureAreaTest, ChoosingModes) {
  auto& r = makeControlled();
  r.setRegionGuideVisible(false);
  r.chooseCaptureMode(M::fullScreen);
  EXPECT_TRUE(r.regionGuideVisible());
  EXPECT_EQ(lastCall(), "barOnly 1");

  // No area yet: the selection opens on the effective display.
  auto mark = log->calls.size();
  r.chooseCaptureMode(M::region);
  EXPECT_TRUE(since(mark).contains("select 1"));
  EXPECT_EQ(log->lastInitial, std::nullopt);
  // Cancelling the first selection falls back to full screen.
  log->regionCompletion(std::nullopt);
  EXPECT_EQ(r.screenCaptureMode(), M::fullScreen);
  EXPECT_EQ(r.captureRegion(), std::nullopt);

  r.chooseCaptureMode(M::region);
  log->regionCompletion(kArea);
  EXPECT_EQ(r.captureRegion(), kArea);
  EXPECT_EQ(r.screenCaptureMode(), M::region);
  EXPECT_TRUE(r.regionGuideVisible());
  EXPECT_EQ(lastCall(), "update composing");

  // With an area and full screen chosen, "Selected area" frames the stored area.
  r.chooseCaptureMode(M::fullScreen);
  mark = log->calls.size();
  r.chooseCaptureMode(M::region);
  EXPECT_FALSE(since(mark).contains("select 1"));
  EXPECT_EQ(lastCall(), "update composing");
  // Again while in area mode: redraw it, starting from the stored area.
  mark = log->calls.size();
  r.chooseCaptureMode(M::region);
  EXPECT_TRUE(since(mark).contains("select 1"));
  EXPECT_EQ(log->lastInitial, kArea.rect);
  log->regionCompletion(std::nullopt);  // a cancelled redraw keeps the area
  EXPECT_EQ(r.captureRegion(), kArea);
  EXPECT_EQ(r.screenCaptureMode(), M::region);

  mark = log->calls.size();
  r.chooseCaptureMode(M::window);
  EXPECT_TRUE(since(mark).contains("pick"));
  EXPECT_TRUE(r.regionGuideVisible());
}

TEST_F(CaptureAreaTest, PickingAWindow) {
  auto& r = makeControlled();
  r.chooseCaptureMode(M::window);
  settle();
  // The picker is offered the other application's on-screen window only.
  ASSERT_EQ(log->offered.size(), 1u);
  EXPECT_EQ(log->offered[0].id, kEditorWindow);
  EXPECT_EQ(log->offered[0].label(), QStringLiteral("Editor \u2014 notes.txt"));
  // Cancelled with nothing picked before: back to full screen.
  log->windowCompletion(std::nullopt);
  EXPECT_EQ(r.screenCaptureMode(), M::fullScreen);

  r.chooseCaptureMode(M::window);
  settle();
  log->windowCompletion(log->offered[0]);
  EXPECT_EQ(r.selectedWindowID(), kEditorWindow);
  EXPECT_EQ(r.selectedWindowTitle(), QStringLiteral("Editor \u2014 notes.txt"));
  EXPECT_EQ(r.screenCaptureMode(), M::window);
  EXPECT_EQ(defaults().integer("selectedWindowID"), int64_t(kEditorWindow));
  EXPECT_EQ(lastCall(), "update composing");
  EXPECT_TRUE(control_->isTrackingWindow());
  // Cancelling a later pick keeps the window.
  r.chooseCaptureMode(M::window);
  EXPECT_FALSE(control_->isTrackingWindow());
  log->windowCompletion(std::nullopt);
  EXPECT_EQ(r.screenCaptureMode(), M::window);
  EXPECT_EQ(r.selectedWindowID(), kEditorWindow);
}

// The picker carries its own bar: a guide shown while it is open would lie
// over it and take the clicks meant for it.
TEST_F(CaptureAreaTest, NoGuideShowsWhileThePickerIsOpen) {
  auto& r = makeControlled();
  r.chooseCaptureMode(M::window);
  settle();
  ASSERT_TRUE(control_->overlays().windowPicker->isOpen());
  const auto mark = log->calls.size();
  r.setRegionGuideVisible(true);
  control_->syncRegionGuide(r);
  settle();
  for (const QString& call : since(mark)) EXPECT_FALSE(call.startsWith("barOnly") || call.startsWith("update")) << call.toStdString();
  log->windowCompletion(log->offered[0]);
  EXPECT_EQ(lastCall(), "update composing");
}

TEST_F(CaptureAreaTest, SwitchingTheScreenTrackOffClosesTheOpenOverlays) {
  auto& r = makeControlled();
  r.chooseCaptureMode(M::region);
  r.setScreenEnabled(false);
  EXPECT_TRUE(log->calls.contains("select closed"));
  r.setScreenEnabled(true);
  r.chooseCaptureMode(M::window);
  const auto mark = log->calls.size();
  r.setScreenEnabled(false);
  EXPECT_EQ(since(mark), (QStringList{"hide", "picker dismissed"}));
  EXPECT_FALSE(control_->isTrackingWindow());
}

TEST_F(CaptureAreaTest, NoDisplayOpensNothing) {
  useCatalogue(SimCatalogue::empty());
  auto& r = makeControlled();
  r.chooseCaptureMode(M::region);
  r.chooseCaptureMode(M::window);
  EXPECT_FALSE(log->calls.contains("select 1"));
  EXPECT_FALSE(log->calls.contains("pick"));
  EXPECT_EQ(r.screenCaptureMode(), M::window);
}

TEST_F(CaptureAreaTest, GuideCallbacksChangeTheRecorder) {
  auto& r = makeControlled();
  r.setCaptureRegion(kArea);
  r.setScreenCaptureMode(M::region);
  auto& guide = *control_->overlays().regionGuide;
  guide.onRegionChanged(QRectF(10, 20, 300, 200));
  EXPECT_EQ(r.captureRegion(), (CaptureRegion{1, QRectF(10, 20, 300, 200)}));
  EXPECT_EQ(defaults().numberArray("captureRegion"), (QList<double>{1, 10, 20, 300, 200}));
  guide.onFrameRatePicked(24);
  EXPECT_EQ(r.screenFrameRate(), 24);
  guide.onAspectPicked(AspectPreset::vertical);
  EXPECT_EQ(r.aspectPreset(), AspectPreset::vertical);
  guide.onClicksToggled();
  EXPECT_TRUE(r.showMouseClicks());
  guide.onDone();
  EXPECT_FALSE(r.regionGuideVisible());
  EXPECT_EQ(lastCall(), "update locked");
  guide.onModePicked(M::fullScreen);
  EXPECT_EQ(r.screenCaptureMode(), M::fullScreen);
  EXPECT_EQ(lastCall(), "barOnly 1");
}

TEST_F(CaptureAreaTest, AnAreaOnAnUnpluggedDisplayBehavesAsFullScreen) {
  auto& r = makeControlled();
  r.setCaptureRegion(CaptureRegion{9, QRectF(0, 0, 300, 200)});
  r.setScreenCaptureMode(M::region);
  EXPECT_EQ(r.effectiveCaptureMode(), M::fullScreen);
  EXPECT_EQ(lastCall(), "barOnly 1");
  EXPECT_TRUE(r.captureRegion());
}

TEST_F(CaptureAreaTest, ChangingTheDisplayDropsAnAreaOfTheOldOne) {
  auto& r = makeControlled();
  r.setCaptureRegion(kArea);
  ASSERT_TRUE(defaults().contains("captureRegion"));
  r.setSelectedDisplayID(2);
  EXPECT_EQ(r.captureRegion(), std::nullopt);
  EXPECT_FALSE(defaults().contains("captureRegion"));
}

TEST_F(CaptureAreaTest, StoredAreaRoundTripAndMalformedValueIgnored) {
  {
    auto& r = makeControlled();
    r.setCaptureRegion(CaptureRegion{1, QRectF(10.25, 20, 300.5, 200)});
  }
  recorder_.reset();
  settle();
  {
    auto& r = makeControlled();
    EXPECT_EQ(r.captureRegion(), (CaptureRegion{1, QRectF(10.25, 20, 300.5, 200)}));
  }
  recorder_.reset();
  settle();
  defaults().set("captureRegion", QJsonArray{1, 10, 20, -300, 200});
  auto& r = makeControlled();
  EXPECT_EQ(r.captureRegion(), std::nullopt);
}

}  // namespace
}  // namespace trovix::testing
