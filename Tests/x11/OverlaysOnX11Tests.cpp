// The overlays on a real X server: covering a screen, keys, and clicks that
// must pass through the guide to the window below.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <QImage>
#include <QPalette>
#include <QPixmap>

#include "Platform/capture/Platform.h"
#include "Platform/sim/SimPlatform.h"
#include "ScreenRecorder/overlays/ControlBar.h"
#include "ScreenRecorder/overlays/GuideView.h"
#include "ScreenRecorder/overlays/OverlayWindow.h"
#include "ScreenRecorder/overlays/RegionGuideOverlay.h"
#include "ScreenRecorder/overlays/RegionSelectOverlay.h"
#include "ScreenRecorder/overlays/RegionSelectView.h"
#include "ScreenRecorder/overlays/WindowPickView.h"
#include "ScreenRecorder/overlays/WindowSelectOverlay.h"
#include "support/ChildProcess.h"
#include "support/ScreenSizedDisplay.h"

using namespace trovix;

namespace {

constexpr int kTimeoutMs = 10000;

// A plain window that counts the presses it gets.
class Target : public QWidget {
 public:
  int presses = 0;

 protected:
  void mousePressEvent(QMouseEvent*) override { ++presses; }
};

class OverlaysOnX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs an X server (DISPLAY)";
    if (trovix::testing::runTool("xdotool", {"version"}).exitCode != 0) GTEST_SKIP() << "needs xdotool";
    sim_ = trovix::testing::screenSizedSimPlatform();
    previous_ = Platform::install(sim_->backends());
    screen_ = Platform::screen().screens().front();
  }
  void TearDown() override {
    if (sim_) Platform::install(previous_);
  }

  static void xdotool(const QStringList& args) { ASSERT_EQ(trovix::testing::runTool("xdotool", args).exitCode, 0) << args.join(' ').toStdString(); }
  static void clickAt(QPoint global) {
    xdotool({"mousemove", QString::number(global.x()), QString::number(global.y())});
    QTest::qWait(50);
    xdotool({"click", "1"});
  }

  std::shared_ptr<SimPlatform> sim_;
  std::shared_ptr<PlatformBackends> previous_;
  Screen screen_;
};

TEST_F(OverlaysOnX11, SelectionCoversTheScreenAndEscapeClosesIt) {
  RegionSelectOverlay overlay;
  int calls = 0;
  std::optional<CaptureRegion> got{CaptureRegion{}};
  overlay.begin(screen_, 1, AspectPreset::freeform, std::nullopt, BarState{}, [&](auto r) {
    ++calls;
    got = r;
  });
  ASSERT_TRUE(QTest::qWaitForWindowExposed(overlay.window(), kTimeoutMs));
  EXPECT_EQ(overlay.window()->frameGeometry(), QGuiApplication::primaryScreen()->geometry());
  QTRY_VERIFY_WITH_TIMEOUT(overlay.window()->hasFocus(), kTimeoutMs);
  xdotool({"key", "Escape"});
  QTRY_COMPARE_WITH_TIMEOUT(calls, 1, kTimeoutMs);
  EXPECT_EQ(got, std::nullopt);
}

TEST_F(OverlaysOnX11, ClicksOutsideTheBarPassThroughTheGuide) {
  Target target;
  target.setGeometry(200, 200, 400, 300);
  target.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&target, kTimeoutMs));

  RegionGuideOverlay guide;
  int done = 0;
  guide.onDone = [&] { ++done; };
  BarState state;
  state.mode = CaptureModeChoice::fullScreen;
  guide.showBarOnly(1, state);
  GuideView* view = guide.view();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view, kTimeoutMs));

  // Over the application's own window, away from the bar: the click reaches it.
  xdotool({"mousemove", "400", "350"});
  QTRY_VERIFY_WITH_TIMEOUT(OverlayWindow::isTransparentForInput(*view), kTimeoutMs);
  xdotool({"click", "1"});
  QTRY_COMPARE_WITH_TIMEOUT(target.presses, 1, kTimeoutMs);

  // On "Done" the guide takes the click.
  QPointF doneCentre;
  for (const auto& b : ControlBar::layout(view->bounds(), view->barState)) {
    if (b.action.kind == BarAction::Kind::done) doneCentre = b.rect.center();
  }
  const QPoint donePoint = view->mapToGlobal(QPoint(int(doneCentre.x()), int(view->height() - doneCentre.y())));
  xdotool({"mousemove", QString::number(donePoint.x()), QString::number(donePoint.y())});
  QTRY_VERIFY_WITH_TIMEOUT(!OverlayWindow::isTransparentForInput(*view), kTimeoutMs);
  xdotool({"click", "1"});
  QTRY_COMPARE_WITH_TIMEOUT(done, 1, kTimeoutMs);

  // Locked (after "Done" or while recording): every click falls through.
  guide.update(CaptureRegion{1, QRectF(0, 0, 800, 600)}, "label", true, false, std::nullopt, state);
  EXPECT_TRUE(OverlayWindow::isTransparentForInput(*view));
  clickAt(QPoint(300, 300));
  QTRY_COMPARE_WITH_TIMEOUT(target.presses, 2, kTimeoutMs);
  EXPECT_EQ(done, 1);
}

TEST_F(OverlaysOnX11, PickerReturnsTheClickedWindow) {
  WindowSelectOverlay picker;
  std::optional<PickableWindow> picked;
  int calls = 0;
  BarState state;
  state.mode = CaptureModeChoice::window;
  state.clicksAvailable = false;
  picker.begin(screen_, state, [&](auto w) {
    ++calls;
    picked = w;
  });
  ASSERT_TRUE(QTest::qWaitForWindowExposed(picker.window(), kTimeoutMs));
  const double top = screen_.frame.height;
  // Two windows, y-up global frames: (100, top − 500, 400, 400) and (600, …).
  picker.setWindows({PickableWindow{41, "Left", "", QRectF(100, top - 500, 400, 400)},
                     PickableWindow{42, "Right", "b", QRectF(600, top - 500, 400, 400)}});
  clickAt(QPoint(800, 300));
  QTRY_COMPARE_WITH_TIMEOUT(calls, 1, kTimeoutMs);
  ASSERT_TRUE(picked);
  EXPECT_EQ(picked->id, 42u);
}

TEST_F(OverlaysOnX11, GuideDimsAroundTheHoleUnderACompositor) {
  if (!OverlayWindow::compositingActive()) GTEST_SKIP() << "needs a compositor";
  QWidget white;
  white.setAutoFillBackground(true);
  QPalette palette = white.palette();
  palette.setColor(QPalette::Window, Qt::white);
  white.setPalette(palette);
  white.setGeometry(QGuiApplication::primaryScreen()->geometry());
  white.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&white, kTimeoutMs));

  RegionGuideOverlay guide;
  BarState state;
  state.mode = CaptureModeChoice::region;
  // Top-left (400, 300), 600 × 400.
  guide.update(CaptureRegion{1, QRectF(400, 300, 600, 400)}, "1200 \u00D7 800", false, true, 1.5, state);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(guide.view(), kTimeoutMs));
  QImage shot;
  // The compositor blends on its own schedule: wait for the dimmed picture.
  QTRY_VERIFY_WITH_TIMEOUT(
      (shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage(), qGray(shot.pixel(100, 100)) < 220),
      kTimeoutMs);
  if (!qEnvironmentVariableIsEmpty("TROVIX_SHOT_DIR")) shot.save(qEnvironmentVariable("TROVIX_SHOT_DIR") + "/guide.png");
  // White under black at 0.28 outside the hole, untouched white inside it.
  EXPECT_NEAR(qGray(shot.pixel(100, 100)), 255 * (1 - 0.28), 6);
  EXPECT_EQ(qGray(shot.pixel(700, 500)), 255);
}

}  // namespace
