#include <gtest/gtest.h>

#include <QWidget>
#include <chrono>

#include "ScreenRecorder/core/capture_area/CaptureAreaControl.h"
#include "ScreenRecorder/core/manager/RecorderTestSupport.h"
#include "ScreenRecorder/overlays/OverlayWindow.h"

namespace trovix::testing {
namespace {

using M = CaptureModeChoice;
using namespace std::chrono_literals;

// Clicks the test makes, delivered like the window system's on the main thread.
class FakeClicks : public ClickSource {
 public:
  struct Monitor : ClickMonitor {
    Handler handler;
  };
  bool trusted = true;
  int trustRequests = 0;
  int monitorsAdded = 0;

  bool isTrusted() override { return trusted; }
  void requestTrust() override { ++trustRequests; }
  std::shared_ptr<ClickMonitor> addMonitor(Handler handler) override {
    auto m = std::make_shared<Monitor>();
    m->handler = std::move(handler);
    live_ = m;
    ++monitorsAdded;
    return m;
  }
  bool monitorLive() const { return !live_.expired(); }
  // A press at a global pixel; false when no monitor listens.
  bool click(double x, double y, GlobalClick::Button button = GlobalClick::Button::left) {
    auto m = live_.lock();
    if (!m) return false;
    m->handler(GlobalClick{button, {x, y}});
    return true;
  }

 private:
  std::weak_ptr<Monitor> live_;
};

class ClickHighlightTest : public RecorderTest {
 protected:
  void TearDown() override {
    recorder_.reset();
    control_.reset();
    RecorderTest::TearDown();
  }
  ScreenRecorderManager& makeControlled() {
    if (!sim_) useCatalogue(SimCatalogue::standard());
    control_ = std::make_shared<CaptureAreaControl>(CaptureAreaControl::Overlays{}, clicks_);
    RecorderServices services;
    services.overlays = control_;
    services.monitoring = monitoring_;
    services.routing = routing_;
    services.shell = shell_;
    recorder_ = std::make_unique<ScreenRecorderManager>(services);
    settle();
    return *recorder_;
  }
  ClickHighlightWindow* window() const { return control_->clickHighlight().clickHighlightWindow(); }
  // The Qt geometry of the screen of a display.
  static QRect screenGeometry(uint32_t displayID) {
    return OverlayWindow::qtGeometry(*OverlayWindow::screenForDisplay(displayID));
  }

  std::shared_ptr<FakeClicks> clicks_ = std::make_shared<FakeClicks>();
  std::shared_ptr<CaptureAreaControl> control_;
};

constexpr uint32_t kEditorWindow = 102;
const CaptureRegion kArea{1, QRectF(100, 100, 400, 300)};

enum class ScreenCase { present, displayWithoutScreen, noDisplay };

struct Decision {
  bool on;
  M mode;
  ScreenCase screen;
};

std::string caseName(const ::testing::TestParamInfo<Decision>& info) {
  const auto& d = info.param;
  const char* screen = d.screen == ScreenCase::present                ? "Screen"
                       : d.screen == ScreenCase::displayWithoutScreen ? "DisplayWithoutScreen"
                                                                       : "NoDisplay";
  return std::string(d.on ? "On" : "Off") + "_" + CaptureModeChoices::rawValue(d.mode).toStdString() + "_" + screen;
}

class ClickHighlightDecision : public ClickHighlightTest, public ::testing::WithParamInterface<Decision> {};

// The window exists exactly when clicks are on, the effective mode is not
// window capture and the effective display has a screen; the monitor with it.
TEST_P(ClickHighlightDecision, WindowExistsOnlyWhenOnOutsideWindowModeWithAScreen) {
  const auto& d = GetParam();
  SimCatalogue catalogue = d.screen == ScreenCase::noDisplay ? SimCatalogue::empty() : SimCatalogue::standard();
  if (d.screen == ScreenCase::displayWithoutScreen) catalogue.displays[0].hasScreen = false;
  if (d.screen == ScreenCase::noDisplay) catalogue.windows = SimCatalogue::standard().windows;
  useCatalogue(catalogue);
  auto& r = makeControlled();
  if (d.mode == M::region) r.setCaptureRegion(kArea);
  if (d.mode == M::window) r.setSelectedWindowID(kEditorWindow);
  r.setScreenCaptureMode(d.mode);
  r.setShowMouseClicks(d.on);
  settle();
  const bool expected = d.on && d.mode != M::window && d.screen == ScreenCase::present;
  if (d.screen == ScreenCase::present) {
    ASSERT_EQ(r.effectiveCaptureMode(), d.mode);
  }
  EXPECT_EQ(window() != nullptr, expected);
  EXPECT_EQ(control_->clickHighlight().hasClickMonitor(), expected);
  EXPECT_EQ(clicks_->monitorLive(), expected);
  if (expected) {
    EXPECT_TRUE(window()->isVisible());
    EXPECT_EQ(window()->geometry(), screenGeometry(1));
    EXPECT_TRUE(OverlayWindow::isTransparentForInput(*window()));
  }
  EXPECT_EQ(r.lastError(), std::nullopt);
}

std::vector<Decision> allDecisions() {
  std::vector<Decision> out;
  for (bool on : {false, true})
    for (M mode : {M::fullScreen, M::region, M::window})
      for (ScreenCase s : {ScreenCase::present, ScreenCase::displayWithoutScreen, ScreenCase::noDisplay})
        out.push_back({on, mode, s});
  return out;
}
INSTANTIATE_TEST_SUITE_P(Table, ClickHighlightDecision, ::testing::ValuesIn(allDecisions()), caseName);

TEST_F(ClickHighlightTest, ClicksDrawRingsWhereThePointerWasInTheRippleColour) {
  auto& r = makeControlled();
  r.setShowMouseClicks(true);
  settle();
  ASSERT_TRUE(window());
  const QPoint origin = window()->geometry().topLeft();
  ASSERT_TRUE(clicks_->click(origin.x() + 300, origin.y() + 200));
  ASSERT_TRUE(clicks_->click(origin.x() + 310, origin.y() + 220, GlobalClick::Button::right));
  auto rings = window()->rippleView->rings();
  ASSERT_EQ(rings.size(), 2u);  // rapid clicks overlap
  EXPECT_EQ(rings[0].centre, QPointF(300, 200));
  EXPECT_EQ(rings[1].centre, QPointF(310, 220));
  EXPECT_EQ(rings[0].color, QColor(0xff, 0xcc, 0x00));

  // A new colour is stored as six lower-case digits and used by the next ring;
  // rings on screen keep theirs.
  r.clickColourChanged(QColor(0x12, 0xAB, 0xCD));
  EXPECT_EQ(Defaults::standard().string("clickRippleColorHex"), QString("12abcd"));
  ASSERT_TRUE(clicks_->click(origin.x() + 5, origin.y() + 5));
  rings = window()->rippleView->rings();
  ASSERT_EQ(rings.size(), 3u);
  EXPECT_EQ(rings[0].color, QColor(0xff, 0xcc, 0x00));
  EXPECT_EQ(rings[2].color, QColor(0x12, 0xab, 0xcd));
  // The same colour again writes nothing.
  Defaults::standard().remove("clickRippleColorHex");
  r.clickColourChanged(QColor(0x12, 0xAB, 0xCD));
  EXPECT_EQ(Defaults::standard().string("clickRippleColorHex"), std::nullopt);

  // Each ring is taken away half a second after its click.
  vt_->advanceBy(499ms);
  settle();
  EXPECT_EQ(window()->rippleView->ringCount(), 3u);
  vt_->advanceBy(1ms);
  settle();
  EXPECT_EQ(window()->rippleView->ringCount(), 0u);
}

TEST_F(ClickHighlightTest, AClickOnOurOwnWindowDrawsNothing) {
  auto& r = makeControlled();
  r.setShowMouseClicks(true);
  settle();
  ASSERT_TRUE(window());
  QWidget own;
  own.setGeometry(200, 150, 300, 200);
  own.show();
  ASSERT_TRUE(clicks_->click(250, 200));
  EXPECT_EQ(window()->rippleView->ringCount(), 0u);
  ASSERT_TRUE(clicks_->click(600, 200));  // beside it
  EXPECT_EQ(window()->rippleView->ringCount(), 1u);
}

TEST_F(ClickHighlightTest, WindowModeRemovesWindowAndMonitorAndFullScreenBringsThemBack) {
  auto& r = makeControlled();
  r.setShowMouseClicks(true);
  settle();
  ASSERT_TRUE(window());
  r.setSelectedWindowID(kEditorWindow);
  r.setScreenCaptureMode(M::window);
  EXPECT_EQ(window(), nullptr);
  EXPECT_FALSE(clicks_->monitorLive());
  EXPECT_FALSE(clicks_->click(10, 10));
  r.setScreenCaptureMode(M::fullScreen);
  ASSERT_TRUE(window());
  EXPECT_TRUE(clicks_->monitorLive());
  EXPECT_EQ(clicks_->monitorsAdded, 2);
  // Switching off removes both and says nothing.
  r.setShowMouseClicks(false);
  EXPECT_EQ(window(), nullptr);
  EXPECT_FALSE(clicks_->monitorLive());
  EXPECT_EQ(r.lastError(), std::nullopt);
}

TEST_F(ClickHighlightTest, TheWindowMovesToANewDisplayAtTheNextSync) {
  SimCatalogue catalogue = SimCatalogue::standard();
  SimDisplaySpec second = SimCatalogue::standardDisplay();
  second.displayID = 2;
  second.originX = 1512;
  second.widthPoints = 1920;
  second.heightPoints = 1080;
  second.scale = 1;
  catalogue.displays.push_back(second);
  useCatalogue(catalogue);
  auto& r = makeControlled();
  r.setShowMouseClicks(true);
  settle();
  ASSERT_TRUE(window());
  ClickHighlightWindow* first = window();
  EXPECT_EQ(first->geometry(), screenGeometry(1));
  r.setSelectedDisplayID(2);
  settle();
  r.setScreenCaptureMode(M::fullScreen);  // a sync of the click highlight
  ASSERT_EQ(window(), first);               // the same window, moved
  EXPECT_EQ(window()->geometry(), screenGeometry(2));
}

TEST_F(ClickHighlightTest, WithoutTrustTheSentenceIsShownTheGuideHiddenAndTheSystemAsked) {
  clicks_->trusted = false;
  auto& r = makeControlled();
  r.setRegionGuideVisible(true);
  r.setShowMouseClicks(true);
  EXPECT_EQ(r.lastError(), ClickHighlightControl::accessibilitySentence());
  EXPECT_FALSE(r.regionGuideVisible());
  EXPECT_TRUE(r.showMouseClicks());   // the switch stays on
  EXPECT_TRUE(window());              // the window is shown all the same
  EXPECT_EQ(clicks_->monitorsAdded, 0);
  EXPECT_EQ(clicks_->trustRequests, 0);  // asked after the reaction returns
  settle();
  EXPECT_EQ(clicks_->trustRequests, 1);
  // Off and on again asks again; off alone sets nothing.
  r.setLastError(std::nullopt);
  r.setShowMouseClicks(false);
  EXPECT_EQ(r.lastError(), std::nullopt);
  EXPECT_EQ(window(), nullptr);
  // Trust granted meanwhile: switching on installs the monitor.
  clicks_->trusted = true;
  r.setShowMouseClicks(true);
  settle();
  EXPECT_EQ(clicks_->trustRequests, 1);
  EXPECT_TRUE(clicks_->monitorLive());
  EXPECT_EQ(r.lastError(), std::nullopt);
}

TEST_F(ClickHighlightTest, TheMonitorAndWindowOutliveTheEndOfATake) {
  auto& r = makeControlled();
  r.setShowMouseClicks(true);
  settle();
  ClickHighlightWindow* shown = window();
  ASSERT_TRUE(shown);
  // What the take start and the end of a take call.
  const auto number = control_->showClickHighlightWindow(r, OverlayWindow::screenForDisplay(1)->frame);
  EXPECT_EQ(window(), shown);
  EXPECT_EQ(number, shown->windowNumber());
  control_->installClickMonitorIfNeeded(r);
  control_->syncClickHighlight(r);
  EXPECT_EQ(window(), shown);
  EXPECT_EQ(clicks_->monitorsAdded, 1);
}

}  // namespace
}  // namespace trovix::testing
