// The overlays where no compositor runs: each window is shaped to what it
// draws, so the desktop's own pixels show around the frame, the bar and the
// labels; the region selection and the window picker still take presses
// anywhere on the display, and keys go by their place on the keyboard.
#include <gtest/gtest.h>

#include <QTest>
#include <algorithm>
#include <iterator>
#include <optional>

#include "ScreenRecorder/overlays/GuideDrawing.h"
#include "ScreenRecorder/overlays/GuideView.h"
#include "ScreenRecorder/overlays/OverlayWindow.h"
#include "ScreenRecorder/overlays/RegionGuideOverlay.h"
#include "ScreenRecorder/overlays/RegionSelectOverlay.h"
#include "ScreenRecorder/overlays/RegionSelectView.h"
#include "ScreenRecorder/overlays/WindowPickView.h"
#include "ScreenRecorder/overlays/WindowSelectOverlay.h"
#include "x11_plain/PlainDesktop.h"

namespace trovix::testing {
namespace {

class ShapedOverlays : public PlainDesktopTest {
 protected:
  void SetUp() override {
    PlainDesktopTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_FALSE(OverlayWindow::compositingActive()) << "a compositor runs on the test's own server";
    desktop_.paint(kDesktop);
  }
};

// The region guide in each of its looks: the desktop shows around and inside
// the frame; the frame, its label and (while composing) the bar are drawn.
TEST_F(ShapedOverlays, TheGuideShowsTheDesktopAroundWhatItDraws) {
  struct Case {
    const char* name;
    bool recording, composing;
    bool hasArea;
  };
  const std::vector<Case> cases{
      {"guide-composing", false, true, true},
      {"guide-after-done", false, false, true},
      {"guide-recording", true, false, true},
      {"guide-bar-alone", false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RegionGuideOverlay guide;
    BarState state;
    state.mode = c.hasArea ? CaptureModeChoice::region : CaptureModeChoice::fullScreen;
    state.isRecording = c.recording;
    // Top-left (300, 200), 600 × 400.
    const QRect area(300, 200, 600, 400);
    if (c.hasArea) {
      guide.update(CaptureRegion{1, QRectF(area)}, "600 \u00D7 400", c.recording, c.composing, std::nullopt, state);
    } else {
      guide.showBarOnly(1, state);
    }
    GuideView* view = guide.view();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view, kTimeoutMs));
    const QPoint bar = barCentre(*view, view->bounds(), view->barState);
    const bool barShown = c.composing;
    const QImage shot = waitForShot([&](const QImage& s) {
      if (!near(s.pixel(100, 100), kDesktop) || !near(s.pixel(1200, 150), kDesktop)) return false;
      if (c.hasArea) {
        if (!near(s.pixel(area.center()), kDesktop)) return false;
        // The frame's left edge, just outside the area.
        bool edge = false;
        for (int x = area.left() - 5; x < area.left(); ++x) edge = edge || !near(s.pixel(x, area.center().y()), kDesktop);
        if (!edge) return false;
      }
      return near(s.pixel(bar), kDesktop) != barShown;
    });
    keep(shot, QString(c.name) + ".png");
    EXPECT_TRUE(near(shot.pixel(100, 100), kDesktop)) << std::hex << shot.pixel(100, 100);
    EXPECT_TRUE(near(shot.pixel(1200, 150), kDesktop)) << std::hex << shot.pixel(1200, 150);
    if (c.hasArea) {
      EXPECT_TRUE(near(shot.pixel(area.center()), kDesktop)) << std::hex << shot.pixel(area.center());
    }
    EXPECT_EQ(!near(shot.pixel(bar), kDesktop), barShown) << std::hex << shot.pixel(bar);
    guide.hide();
  }
}

// Clicks away from the guide's frame and bar reach the desktop's windows:
// none of them lands on the guide.
TEST_F(ShapedOverlays, TheGuideLeavesTheRestOfTheDisplayClickable) {
  RegionGuideOverlay guide;
  int done = 0;
  guide.onDone = [&] { ++done; };
  BarState state;
  state.mode = CaptureModeChoice::region;
  std::vector<QRectF> changes;
  guide.onRegionChanged = [&](const QRectF& r) { changes.push_back(r); };
  guide.update(CaptureRegion{1, QRectF(300, 200, 600, 400)}, "", false, true, std::nullopt, state);
  GuideView* view = guide.view();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view, kTimeoutMs));
  QWidget target;
  target.setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
  target.setGeometry(1000, 300, 200, 200);
  struct Counter : QObject {
    int presses = 0;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::MouseButtonPress) ++presses;
      return false;
    }
  } counter;
  target.installEventFilter(&counter);
  target.show();
  view->raise();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&target, kTimeoutMs));
  moveTo(QPoint(1100, 400));
  ASSERT_TRUE(pumpUntil([&] { return !OverlayWindow::isPointerGrabbed(*view); }));
  xdotool({"click", "1"});
  EXPECT_TRUE(pumpUntil([&] { return counter.presses == 1; })) << "the click did not reach the window below";
  EXPECT_TRUE(changes.empty());
  // "Done" on the bar still takes its click.
  QPointF doneCentre;
  for (const auto& b : ControlBar::layout(view->bounds(), view->barState)) {
    if (b.action.kind == BarAction::Kind::done) doneCentre = b.rect.center();
  }
  moveTo(onScreen(*view, doneCentre));
  ASSERT_TRUE(pumpUntil([&] { return !OverlayWindow::isTransparentForInput(*view); }));
  xdotool({"click", "1"});
  EXPECT_TRUE(pumpUntil([&] { return done == 1; })) << "Done took no click";
}

// The region selection shows the desktop around its hint, area and bar, and
// a drag anywhere on the display still draws an area.
TEST_F(ShapedOverlays, TheSelectionShowsTheDesktopAndTakesADragAnywhere) {
  RegionSelectOverlay overlay;
  int calls = 0;
  std::optional<CaptureRegion> got;
  BarState state;
  state.clicksAvailable = true;
  overlay.begin(screen_, 1, AspectPreset::freeform, QRectF(300, 200, 600, 400), state, [&](auto r) {
    ++calls;
    got = r;
  });
  RegionSelectView& view = *overlay.window();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view, kTimeoutMs));
  const QPoint bar = barCentre(view, view.bounds(), view.barState());
  const QImage shot = waitForShot([&](const QImage& s) {
    return near(s.pixel(100, 100), kDesktop) && near(s.pixel(1200, 150), kDesktop) && !near(s.pixel(bar), kDesktop) &&
           bright(s.pixel(300, 200));  // a corner handle
  });
  keep(shot, "selection.png");
  EXPECT_TRUE(near(shot.pixel(100, 100), kDesktop)) << std::hex << shot.pixel(100, 100);
  EXPECT_TRUE(near(shot.pixel(1200, 150), kDesktop)) << std::hex << shot.pixel(1200, 150);
  EXPECT_TRUE(near(shot.pixel(450, 500), kDesktop)) << "inside the area " << std::hex << shot.pixel(450, 500);
  EXPECT_FALSE(near(shot.pixel(bar), kDesktop)) << "no bar";
  EXPECT_TRUE(bright(shot.pixel(300, 200))) << "no handle at the corner " << std::hex << shot.pixel(300, 200);

  // A new area dragged out over the desktop, well away from what is drawn.
  moveTo(QPoint(1000, 80));
  ASSERT_TRUE(pumpUntil([&] { return OverlayWindow::isPointerGrabbed(view); })) << "the selection never took the pointer";
  xdotool({"mousedown", "1"});
  moveTo(QPoint(1100, 150));
  moveTo(QPoint(1200, 250));
  xdotool({"mouseup", "1"});
  ASSERT_TRUE(pumpUntil([&] { return calls == 1; })) << "the drag committed nothing";
  ASSERT_TRUE(got);
  EXPECT_EQ(got->rect, QRectF(1000, 80, 200, 170));
}

// The picker shows the desktop around the hovered window's outline and label
// and picks a window with a click on it.
TEST_F(ShapedOverlays, ThePickerShowsTheDesktopAndPicksWithAClick) {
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
  // Top-left (200, 150), 500 × 350 on the screen.
  picker.setWindows({PickableWindow{42, "Editor", "notes.txt", QRectF(200, top - 500, 500, 350)}});
  moveTo(QPoint(260, 200));
  ASSERT_TRUE(pumpUntil([&] { return picker.window()->hovered.has_value(); })) << "no window hovered";
  const QImage shot = waitForShot([&](const QImage& s) {
    return near(s.pixel(100, 100), kDesktop) && near(s.pixel(300, 300), kDesktop) && bright(s.pixel(199, 300)) &&
           !near(s.pixel(450, 325), kDesktop);
  });
  keep(shot, "picker.png");
  EXPECT_TRUE(near(shot.pixel(100, 100), kDesktop)) << std::hex << shot.pixel(100, 100);
  EXPECT_TRUE(near(shot.pixel(300, 300), kDesktop)) << "inside the window " << std::hex << shot.pixel(300, 300);
  EXPECT_TRUE(bright(shot.pixel(199, 300))) << "no outline " << std::hex << shot.pixel(199, 300);
  EXPECT_FALSE(near(shot.pixel(450, 325), kDesktop)) << "no label at the window's centre";
  ASSERT_TRUE(pumpUntil([&] { return OverlayWindow::isPointerGrabbed(*picker.window()); }))
      << "the picker never took the pointer";
  xdotool({"click", "1"});
  ASSERT_TRUE(pumpUntil([&] { return calls == 1; })) << "the click picked nothing";
  ASSERT_TRUE(picked);
  EXPECT_EQ(picked->id, 42u);
}

// The texts laid over the dimming, shown over a white window: each lies on
// something dark of its own, the notice's lines on its panel and each hint on
// a box, and reads white on dark, not white on white.
TEST_F(ShapedOverlays, TextsOverTheDimmingLieOnDarkOverAWhiteWindow) {
  desktop_.showBackdrop(qRgb(255, 255, 255));
  struct Overlays {
    RegionGuideOverlay guide;
    RegionSelectOverlay selection;
    WindowSelectOverlay picker;
  };
  struct Shown {
    QWidget* view = nullptr;
    QRectF text;  // y-up in the view
  };
  struct Case {
    const char* name;
    std::function<Shown(Overlays&)> open;
  };
  const auto notice = [](Overlays& o, bool title) {
    BarState state;
    state.mode = CaptureModeChoice::fullScreen;
    o.guide.showBarOnly(1, state);
    GuideView* v = o.guide.view();
    const auto n = GuideDrawing::notice(v->bounds(), v->barState);
    return Shown{v, title ? n.title : n.subtitle};
  };
  const auto selection = [this](Overlays& o, std::optional<QRectF> area) {
    o.selection.begin(screen_, 1, AspectPreset::freeform, area, BarState{}, [](auto) {});
    RegionSelectView* v = o.selection.window();
    return Shown{v, v->hint().rect};
  };
  const std::vector<Case> cases{
      {"text-notice-title", [&](Overlays& o) { return notice(o, true); }},
      {"text-notice-subtitle", [&](Overlays& o) { return notice(o, false); }},
      {"text-hint-drag", [&](Overlays& o) { return selection(o, std::nullopt); }},
      {"text-hint-confirm", [&](Overlays& o) { return selection(o, QRectF(100, 80, 300, 150)); }},
      {"text-hint-pick",
       [this](Overlays& o) {
         BarState state;
         state.mode = CaptureModeChoice::window;
         o.picker.begin(screen_, state, [](auto) {});
         return Shown{o.picker.window(), o.picker.window()->hint().rect};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Overlays overlays;
    const Shown shown = c.open(overlays);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(shown.view, kTimeoutMs));
    const QRect text = screenRect(*shown.view, shown.text);
    ASSERT_GT(text.width(), 50) << "no text";
    const auto dark = [](QRgb p) { return qGray(p) < 40; };
    const auto light = [](QRgb p) { return qGray(p) > 150; };
    const QImage shot =
        waitForShot([&](const QImage& s) { return share(s, text, dark) > 0.5 && share(s, text, light) > 0.03; });
    keep(shot, QString(c.name) + ".png");
    EXPECT_GT(share(shot, text, dark), 0.5) << "no dark backing behind the text";
    EXPECT_GT(share(shot, text, light), 0.03) << "no light text";
    // Away from the texts the white window shows through.
    EXPECT_EQ(shot.pixel(20, 20), qRgb(255, 255, 255)) << std::hex << shot.pixel(20, 20);
  }
}

// The area's frame and its corner marks (the selection's handles, the guide's
// brackets), and the picker's outline around the window under the pointer,
// shown over a white window: each edge and each corner mark shows something
// dark beside its light line, while the area's own pixels stay the window's.
// Edges are looked at a quarter along (clear of the size readout and the
// picker's label), corners just beyond them diagonally, where only the handle
// or bracket reaches (the picker has none).
TEST_F(ShapedOverlays, TheAreasFrameAndCornersShowOverAWhiteWindow) {
  const QRgb white = qRgb(255, 255, 255);
  desktop_.showBackdrop(white);
  const QRect area(300, 200, 600, 400);
  const int x0 = area.left(), y0 = area.top(), x1 = x0 + area.width(), y1 = y0 + area.height();
  const int qx = x0 + area.width() / 4, qy = y0 + area.height() / 4;
  struct Place {
    const char* name;
    QRect box;
    std::optional<QPoint> inside;  // the area's own pixel next to an edge's place, none at a corner
  };
  const std::vector<Place> allPlaces{
      {"left edge", QRect(x0 - 6, qy - 10, 8, 20), QPoint(x0, qy)},
      {"right edge", QRect(x1 - 2, qy - 10, 8, 20), QPoint(x1 - 1, qy)},
      {"top edge", QRect(qx - 10, y0 - 6, 20, 8), QPoint(qx, y0)},
      {"bottom edge", QRect(qx - 10, y1 - 2, 20, 8), QPoint(qx, y1 - 1)},
      {"top-left corner", QRect(x0 - 7, y0 - 7, 4, 4), std::nullopt},
      {"top-right corner", QRect(x1 + 3, y0 - 7, 4, 4), std::nullopt},
      {"bottom-left corner", QRect(x0 - 7, y1 + 3, 4, 4), std::nullopt},
      {"bottom-right corner", QRect(x1 + 3, y1 + 3, 4, 4), std::nullopt},
  };
  struct Overlays {
    RegionGuideOverlay guide;
    RegionSelectOverlay selection;
    WindowSelectOverlay picker;
  };
  struct Case {
    const char* name;
    bool cornerMarks;  // handles or brackets beyond the frame's corners
    std::function<QWidget*(Overlays&)> open;
  };
  const std::vector<Case> cases{
      {"frame-selection", true,
       [&](Overlays& o) -> QWidget* {
         o.selection.begin(screen_, 1, AspectPreset::freeform, QRectF(area), BarState{}, [](auto) {});
         return o.selection.window();
       }},
      {"frame-guide", true,
       [&](Overlays& o) -> QWidget* {
         BarState state;
         state.mode = CaptureModeChoice::region;
         o.guide.update(CaptureRegion{1, QRectF(area)}, "600 \u00D7 400", false, true, std::nullopt, state);
         return o.guide.view();
       }},
      {"frame-picker", false,
       [&](Overlays& o) -> QWidget* {
         BarState state;
         state.mode = CaptureModeChoice::window;
         state.clicksAvailable = false;
         o.picker.begin(screen_, state, [](auto) {});
         const double top = screen_.frame.height;
         const QRectF frame(x0, top - y1, area.width(), area.height());  // global, y-up
         o.picker.setWindows({PickableWindow{42, "Editor", "notes.txt", frame}});
         moveTo(area.center());
         EXPECT_TRUE(pumpUntil([&] { return o.picker.window()->hovered.has_value(); })) << "no window hovered";
         return o.picker.window();
       }},
  };
  const auto dark = [](QRgb p) { return qGray(p) < 100; };
  const auto shows = [&](const QImage& s, const Place& at) { return share(s, at.box, dark) >= 0.1; };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Place> places;
    std::copy_if(allPlaces.begin(), allPlaces.end(), std::back_inserter(places),
                 [&](const Place& at) { return at.inside || c.cornerMarks; });
    Overlays overlays;
    QWidget* view = c.open(overlays);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view, kTimeoutMs));
    const QImage shot = waitForShot([&](const QImage& s) {
      return std::all_of(places.begin(), places.end(), [&](const Place& at) { return shows(s, at); });
    });
    keep(shot, QString(c.name) + ".png");
    for (const auto& at : places) {
      EXPECT_TRUE(shows(shot, at)) << at.name << ": nothing dark beside the light mark, " << share(shot, at.box, dark)
                                   << " of its pixels";
      if (at.inside) {
        EXPECT_EQ(shot.pixel(*at.inside), white) << at.name << ": drawn inside the area " << std::hex
                                                 << shot.pixel(*at.inside);
      }
    }
  }
}

// On a French layout the main row's keys type "&", "é", "\"", "'": they pick
// the aspects all the same.
TEST_F(ShapedOverlays, AspectKeysFollowTheKeysPlaceOnAFrenchLayout) {
  if (qgetenv("TROVIX_TEST_LAYOUT") != "fr") GTEST_SKIP() << "the French layout could not be set (setxkbmap)";
  RegionSelectOverlay overlay;
  overlay.begin(screen_, 1, AspectPreset::freeform, QRectF(300, 200, 600, 400), BarState{}, [](auto) {});
  RegionSelectView& view = *overlay.window();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view, kTimeoutMs));
  ASSERT_TRUE(pumpUntil([&] { return view.hasFocus(); }));
  const std::vector<std::pair<QString, AspectPreset>> keys{
      {"eacute", AspectPreset::widescreen},
      {"quotedbl", AspectPreset::vertical},
      {"apostrophe", AspectPreset::square},
      {"ampersand", AspectPreset::freeform},
  };
  for (const auto& [key, aspect] : keys) {
    SCOPED_TRACE(key.toStdString());
    xdotool({"key", key});
    EXPECT_TRUE(pumpUntil([&, aspect = aspect] { return view.aspect() == aspect; }));
  }
}

}  // namespace
}  // namespace trovix::testing
