// The overlays while a compositing manager starts and stops under them (a
// shortcut that suspends it, a crash): they dim the screen while one runs,
// show only what they draw while none does (the desktop's own pixels around
// it, the hints on dark boxes of their own, the area's frame with a dark rim
// beside it), and drop the shape they had without one as soon as one starts.
#include <gtest/gtest.h>

#include <QScreen>
#include <QStandardPaths>
#include <QTest>
#include <chrono>
#include <csignal>

#include "Platform/dispatch/VirtualTimeExecutor.h"
#include "ScreenRecorder/overlays/ClickHighlightWindow.h"
#include "ScreenRecorder/overlays/GuideView.h"
#include "ScreenRecorder/overlays/OverlayShape.h"
#include "ScreenRecorder/overlays/OverlayWindow.h"
#include "ScreenRecorder/overlays/RegionGuideOverlay.h"
#include "ScreenRecorder/overlays/RegionSelectOverlay.h"
#include "ScreenRecorder/overlays/RegionSelectView.h"
#include "ScreenRecorder/overlays/WindowPickView.h"
#include "ScreenRecorder/overlays/WindowSelectOverlay.h"
#include "x11_plain/PlainDesktop.h"

namespace trovix::testing {
namespace {

using namespace std::chrono_literals;

// The desktop under black of the given opacity, as a compositor blends it.
QRgb dimmed(QRgb c, double alpha) {
  const double keep = 1 - std::round(alpha * 255) / 255;
  return qRgb(int(qRed(c) * keep + 0.5), int(qGreen(c) * keep + 0.5), int(qBlue(c) * keep + 0.5));
}

// A compositing manager (xcompmgr) of the test's own, started and ended by
// its process id; each step returns once the server says it took effect.
class Compositor {
 public:
  static bool available() { return !QStandardPaths::findExecutable(QStringLiteral("xcompmgr")).isEmpty(); }
  bool start() {
    return process_.start(QStringLiteral("xcompmgr"), {}, ChildProcess::Output::Discard) &&
           pumpUntil([] { return OverlayWindow::compositingActive(); }, 2 * kTimeoutMs);
  }
  // Ends it at once, as a crash would.
  bool crash() {
    if (process_.pid() > 0) ::kill(process_.pid(), SIGKILL);
    process_.stop(0);
    return pumpUntil([] { return !OverlayWindow::compositingActive(); }, 2 * kTimeoutMs);
  }

 private:
  ChildProcess process_;
};

class CompositorComesAndGoes : public PlainDesktopTest {
 protected:
  void SetUp() override {
    PlainDesktopTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!Compositor::available()) GTEST_SKIP() << "needs xcompmgr";
    ASSERT_FALSE(OverlayWindow::compositingActive()) << "a compositor runs on the test's own server";
    desktop_.showBackdrop(kDesktop);
  }

  // One overlay on the screen: its window, where its bar is, where its
  // hint's text is (none on the guide with an area) and where its frame's
  // left edge is, with a few pixels on each side (none on the picker).
  struct Shown {
    QWidget* view = nullptr;
    QPoint bar;
    QRect hint;
    QRect frameEdge;
  };
  enum class Kind { guide, selection, picker };

  Shown open(Kind kind) {
    BarState state;
    state.clicksAvailable = false;
    switch (kind) {
      case Kind::guide: {
        state.mode = CaptureModeChoice::region;
        guide_.update(CaptureRegion{1, QRectF(kArea)}, "600 \u00D7 400", false, true, std::nullopt, state);
        GuideView* v = guide_.view();
        return {v, barCentre(*v, v->bounds(), v->barState), QRect(), kFrameEdge};
      }
      case Kind::selection: {
        selection_.begin(screen_, 1, AspectPreset::freeform, QRectF(kArea), state, [](auto) {});
        RegionSelectView* v = selection_.window();
        return {v, barCentre(*v, v->bounds(), v->barState()), screenRect(*v, v->hint().rect), kFrameEdge};
      }
      case Kind::picker: {
        state.mode = CaptureModeChoice::window;
        picker_.begin(screen_, state, [](auto) {});
        WindowPickView* v = picker_.window();
        return {v, barCentre(*v, v->bounds(), v->barState), screenRect(*v, v->hint().rect), QRect()};
      }
    }
    return {};
  }
  void closeAll() {
    guide_.hide();
    selection_.close();
    picker_.dismiss();
  }

  // The screen away from what the overlays draw: the top-left and top-right
  // of the display.
  static constexpr QPoint kAway{100, 100};
  static constexpr QPoint kAwayRight{1200, 150};
  // Top-left (300, 200), 600 × 400.
  static constexpr QRect kArea{300, 200, 600, 400};
  // Across the area's left edge, a quarter down it: 6 pixels outside, 2 in.
  static constexpr QRect kFrameEdge{294, 290, 8, 20};

  RegionGuideOverlay guide_;
  RegionSelectOverlay selection_;
  WindowSelectOverlay picker_;
  Compositor compositor_;
};

// Each overlay, shown under a compositor that then crashes and is started
// again: dimmed, then the desktop around what it draws (its bar still there,
// its hint on a black box, its frame with a black rim, the pointer grabbed
// where it must take every press), then dimmed again over the whole display
// (no longer clipped to the shape it had meanwhile, the hint straight over
// the dimming, the frame without its rim).
TEST_F(CompositorComesAndGoes, EachOverlayDimsOnlyWhileACompositorRuns) {
  struct Case {
    const char* name;
    Kind kind;
    double dim;            // the black drawn over the display under a compositor
    bool grabsWhenShaped;  // takes every press by grabbing the pointer
  };
  const std::vector<Case> cases{
      {"guide", Kind::guide, 0.28, false},
      {"selection", Kind::selection, 0.55, true},
      {"picker", Kind::picker, 0.45, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QRgb dim = dimmed(kDesktop, c.dim);
    auto isDimmed = [&](const QImage& s) { return near(s.pixel(kAway), dim) && near(s.pixel(kAwayRight), dim); };
    auto isDesktop = [&](const QImage& s) {
      return near(s.pixel(kAway), kDesktop) && near(s.pixel(kAwayRight), kDesktop);
    };
    auto black = [](QRgb p) { return qGray(p) < 8; };

    ASSERT_TRUE(compositor_.start()) << "xcompmgr did not take the screen";
    const Shown shown = open(c.kind);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(shown.view, kTimeoutMs));
    auto hintBoxed = [&](const QImage& s) { return share(s, shown.hint, black) > 0.5; };
    auto frameRimmed = [&](const QImage& s) { return share(s, shown.frameEdge, black) > 0.1; };
    QImage shot = waitForShot(isDimmed, 2 * kTimeoutMs);
    keep(shot, QString("follow-%1-composited.png").arg(c.name));
    ASSERT_TRUE(isDimmed(shot)) << "not dimmed under the compositor: " << std::hex << shot.pixel(kAway);
    EXPECT_LT(share(shot, shown.hint, black), 0.1) << "the hint on a box under the compositor";
    EXPECT_EQ(share(shot, shown.frameEdge, black), 0) << "the frame rimmed under the compositor";

    ASSERT_TRUE(compositor_.crash()) << "xcompmgr's selection stayed owned";
    const bool hasHint = !shown.hint.isEmpty(), hasFrame = !shown.frameEdge.isEmpty();
    shot = waitForShot(
        [&](const QImage& s) {
          return isDesktop(s) && !near(s.pixel(shown.bar), kDesktop) && (!hasHint || hintBoxed(s)) &&
                 (!hasFrame || frameRimmed(s));
        },
        2 * kTimeoutMs);
    keep(shot, QString("follow-%1-stopped.png").arg(c.name));
    EXPECT_TRUE(near(shot.pixel(kAway), kDesktop)) << "no desktop after the compositor went: " << std::hex
                                                   << shot.pixel(kAway);
    EXPECT_TRUE(near(shot.pixel(kAwayRight), kDesktop)) << std::hex << shot.pixel(kAwayRight);
    EXPECT_FALSE(near(shot.pixel(shown.bar), kDesktop)) << "the bar went with the compositor";
    if (hasHint) {
      EXPECT_TRUE(hintBoxed(shot)) << "no box behind the hint once the compositor went";
    }
    if (hasFrame) {
      EXPECT_TRUE(frameRimmed(shot)) << "no rim beside the frame once the compositor went";
    }
    EXPECT_FALSE(shown.view->mask().isEmpty()) << "not shaped to what it draws";
    EXPECT_TRUE(pumpUntil([&] { return OverlayWindow::isPointerGrabbed(*shown.view) == c.grabsWhenShaped; }));

    ASSERT_TRUE(compositor_.start()) << "xcompmgr did not take the screen again";
    shot = waitForShot(isDimmed, 2 * kTimeoutMs);
    keep(shot, QString("follow-%1-restarted.png").arg(c.name));
    EXPECT_TRUE(near(shot.pixel(kAway), dim)) << "not dimmed again: " << std::hex << shot.pixel(kAway);
    EXPECT_TRUE(near(shot.pixel(kAwayRight), dim)) << "clipped to the old shape: " << std::hex
                                                   << shot.pixel(kAwayRight);
    EXPECT_LT(share(shot, shown.hint, black), 0.1) << "the hint's box stayed under the new compositor";
    EXPECT_EQ(share(shot, shown.frameEdge, black), 0) << "the frame's rim stayed under the new compositor";
    EXPECT_TRUE(shown.view->mask().isEmpty()) << "the shape from without a compositor stayed";
    EXPECT_TRUE(pumpUntil([&] { return !OverlayWindow::isPointerGrabbed(*shown.view); }));

    closeAll();
    ASSERT_TRUE(compositor_.crash());
  }
}

// The guide's window is kept while the guide is hidden: shown again after a
// compositor started, it dims the whole display instead of keeping the shape
// it had when it was last shown without one.
TEST_F(CompositorComesAndGoes, AGuideShownAgainUnderANewCompositorIsNotClipped) {
  const QRgb dim = dimmed(kDesktop, 0.28);
  const Shown first = open(Kind::guide);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(first.view, kTimeoutMs));
  QImage shot = waitForShot([&](const QImage& s) {
    return near(s.pixel(kAway), kDesktop) && !near(s.pixel(first.bar), kDesktop);
  });
  ASSERT_FALSE(first.view->mask().isEmpty()) << "not shaped without a compositor";
  guide_.hide();

  ASSERT_TRUE(compositor_.start()) << "xcompmgr did not take the screen";
  const Shown again = open(Kind::guide);
  ASSERT_EQ(again.view, first.view) << "the guide's window was not kept";
  ASSERT_TRUE(QTest::qWaitForWindowExposed(again.view, kTimeoutMs));
  shot = waitForShot([&](const QImage& s) { return near(s.pixel(kAway), dim) && near(s.pixel(kAwayRight), dim); },
                     2 * kTimeoutMs);
  keep(shot, "follow-guide-shown-again.png");
  EXPECT_TRUE(near(shot.pixel(kAway), dim)) << "clipped to the old shape: " << std::hex << shot.pixel(kAway);
  EXPECT_TRUE(near(shot.pixel(kAwayRight), dim)) << std::hex << shot.pixel(kAwayRight);
  EXPECT_TRUE(near(shot.pixel(kArea.center()), kDesktop)) << "the area is dimmed: " << std::hex
                                                          << shot.pixel(kArea.center());
  EXPECT_TRUE(again.view->mask().isEmpty());
}

// A ring still growing when the compositor comes or goes changes its look at
// once: the window drops the ring's shape under a compositor (the ring is
// blended) and is shaped to the ring again without one. The media clock is
// held, so the ring stays on however long the compositor takes.
TEST_F(CompositorComesAndGoes, ARingInFlightFollowsTheCompositor) {
  // Installed before the window is made and put back after it is gone.
  struct HeldClock {
    std::shared_ptr<VirtualTimeExecutor> vt = VirtualTimeExecutor::install();
    ~HeldClock() {
      vt->runUntilIdle();
      VirtualTimeExecutor::uninstall();
    }
  } clock;
  ClickHighlightWindow window(QGuiApplication::primaryScreen()->geometry());
  window.orderFrontRegardless();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, kTimeoutMs));
  const QPointF centre(400, 300);
  window.rippleView->showRipple(centre, Qt::red);
  clock.vt->advanceBy(100ms);
  ASSERT_EQ(window.rippleView->ringCount(), 1u);
  // The window shaped to the ring: around its centre, not over it.
  auto shapedToTheRing = [&] {
    const QRegion shape = window.mask();
    const QPointF middle = QRectF(shape.boundingRect()).center();
    return !shape.isEmpty() && shape != OverlayShape::nothingShown() && !shape.contains(centre.toPoint()) &&
           std::abs(middle.x() - centre.x()) <= 2 && std::abs(middle.y() - centre.y()) <= 2;
  };
  EXPECT_TRUE(shapedToTheRing()) << "not shaped to the ring without a compositor";

  ASSERT_TRUE(compositor_.start()) << "xcompmgr did not take the screen";
  EXPECT_TRUE(pumpUntil([&] { return window.mask().isEmpty(); }, 2 * kTimeoutMs))
      << "the ring's shape stayed under the compositor";
  ASSERT_TRUE(compositor_.crash()) << "xcompmgr's selection stayed owned";
  EXPECT_TRUE(pumpUntil(shapedToTheRing, 2 * kTimeoutMs)) << "not shaped to the ring once the compositor went";
  EXPECT_EQ(window.rippleView->ringCount(), 1u);
}

}  // namespace
}  // namespace trovix::testing
