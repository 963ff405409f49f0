// The overlays' windows driven with mouse and key events (offscreen).
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QTest>

#include "Platform/capture/Platform.h"
#include "Platform/sim/SimPlatform.h"
#include "ScreenRecorder/overlays/ControlBar.h"
#include "ScreenRecorder/overlays/GuideDrawing.h"
#include "ScreenRecorder/overlays/GuideView.h"
#include "ScreenRecorder/overlays/RegionGuideOverlay.h"
#include "ScreenRecorder/overlays/RegionSelectOverlay.h"
#include "ScreenRecorder/overlays/RegionSelectView.h"
#include "ScreenRecorder/overlays/UpGeometry.h"
#include "ScreenRecorder/overlays/WindowPickView.h"
#include "ScreenRecorder/overlays/WindowSelectOverlay.h"

using namespace trovix;

namespace {

// One simulated 1440 × 900 pt display at scale 2.
class OverlayWidgetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SimCatalogue catalogue = SimCatalogue::empty();
    SimDisplaySpec display = SimCatalogue::standardDisplay();
    display.widthPoints = 1440;
    display.heightPoints = 900;
    display.scale = 2;
    catalogue.displays.push_back(display);
    sim_ = SimPlatform::make(catalogue);
    previous_ = Platform::install(sim_->backends());
    screen_ = Platform::screen().screens().front();
  }
  void TearDown() override {
    QApplication::processEvents();
    Platform::install(previous_);
  }

  // A y-up view point as the widget's own (y-down) point.
  static QPoint at(const QWidget& w, double x, double y) { return QPoint(int(x), int(w.height() - y)); }

  static void drag(QWidget& w, QPointF from, QPointF to) {
    QTest::mousePress(&w, Qt::LeftButton, Qt::NoModifier, at(w, from.x(), from.y()));
    QTest::mouseMove(&w, at(w, (from.x() + to.x()) / 2, (from.y() + to.y()) / 2));
    QTest::mouseMove(&w, at(w, to.x(), to.y()));
    QTest::mouseRelease(&w, Qt::LeftButton, Qt::NoModifier, at(w, to.x(), to.y()));
  }
  static void click(QWidget& w, QPointF p) { QTest::mouseClick(&w, Qt::LeftButton, Qt::NoModifier, at(w, p.x(), p.y())); }

  static QPointF centreOf(const QWidget& w, const BarState& s, BarAction action) {
    for (const auto& b : ControlBar::layout(QRectF(0, 0, w.width(), w.height()), s)) {
      if (b.action == action) return b.rect.center();
    }
    ADD_FAILURE() << "no such button";
    return {};
  }

  std::shared_ptr<SimPlatform> sim_;
  std::shared_ptr<PlatformBackends> previous_;
  Screen screen_;
};

struct Finished {
  int calls = 0;
  std::optional<CaptureRegion> region;
};

TEST_F(OverlayWidgetTest, DrawingAnAreaCommitsOnTheFirstRelease) {
  RegionSelectOverlay overlay;
  Finished f;
  overlay.begin(screen_, 1, AspectPreset::freeform, std::nullopt, BarState{}, [&](auto r) {
    ++f.calls;
    f.region = r;
  });
  ASSERT_TRUE(overlay.window());
  EXPECT_EQ(overlay.window()->size(), QSize(1440, 900));
  drag(*overlay.window(), {100, 300}, {500, 600});
  EXPECT_EQ(f.calls, 1);
  ASSERT_TRUE(f.region);
  EXPECT_EQ(f.region->displayID, 1u);
  // y-up (100, 300)–(500, 600) on a 900-pt display: top-left y = 900 − 600.
  EXPECT_EQ(f.region->rect, QRectF(100, 300, 400, 300));
  EXPECT_FALSE(overlay.isOpen());
}

TEST_F(OverlayWidgetTest, ATinyAreaIsDroppedAndTheSelectionStaysOpen) {
  RegionSelectOverlay overlay;
  Finished f;
  overlay.begin(screen_, 1, AspectPreset::freeform, std::nullopt, BarState{}, [&](auto r) {
    ++f.calls;
    f.region = r;
  });
  drag(*overlay.window(), {100, 300}, {105, 400});
  EXPECT_EQ(f.calls, 0);
  ASSERT_TRUE(overlay.isOpen());
  EXPECT_EQ(overlay.window()->selection(), QRectF());
  // Return with no area cancels.
  QTest::keyClick(overlay.window(), Qt::Key_Return);
  EXPECT_EQ(f.calls, 1);
  EXPECT_EQ(f.region, std::nullopt);
}

TEST_F(OverlayWidgetTest, MovingAndResizingAShownArea) {
  RegionSelectOverlay overlay;
  Finished f;
  // Initial area: top-left (100, 100), 400 × 200, so y-up (100, 600)–(500, 800).
  overlay.begin(screen_, 1, AspectPreset::freeform, QRectF(100, 100, 400, 200), BarState{}, [&](auto r) {
    ++f.calls;
    f.region = r;
  });
  auto& view = *overlay.window();
  EXPECT_EQ(view.selection(), QRectF(100, 600, 400, 200));
  drag(view, {300, 700}, {350, 650});  // inside: moves by (50, −50)
  ASSERT_EQ(f.calls, 1);
  EXPECT_EQ(f.region->rect, QRectF(150, 150, 400, 200));

  overlay.begin(screen_, 1, AspectPreset::freeform, QRectF(100, 100, 400, 200), BarState{}, [&](auto r) {
    ++f.calls;
    f.region = r;
  });
  // Within 10 pt of the top-right corner (500, 800): resizes from (100, 600).
  drag(*overlay.window(), {505, 795}, {700, 850});
  ASSERT_EQ(f.calls, 2);
  EXPECT_EQ(f.region->rect, QRectF(100, 50, 600, 250));
}

TEST_F(OverlayWidgetTest, NumberKeysReshapeAndReturnCommits) {
  RegionSelectOverlay overlay;
  std::vector<AspectPreset> reported;
  overlay.onAspectChange = [&](AspectPreset a) { reported.push_back(a); };
  Finished f;
  overlay.begin(screen_, 1, AspectPreset::freeform, QRectF(200, 200, 1000, 500), BarState{}, [&](auto r) {
    ++f.calls;
    f.region = r;
  });
  auto& view = *overlay.window();
  QTest::keyClick(&view, Qt::Key_2);
  EXPECT_EQ(view.aspect(), AspectPreset::widescreen);
  EXPECT_NEAR(view.selection().width(), 942.809, 1e-3);
  EXPECT_NEAR(view.selection().height(), 530.330, 1e-3);
  EXPECT_EQ(view.barState().aspect, AspectPreset::widescreen);
  const QRectF sixteenNine = view.selection();
  QTest::keyClick(&view, Qt::Key_1);  // freeform keeps the rectangle
  EXPECT_EQ(view.selection(), sixteenNine);
  QTest::keyClick(&view, Qt::Key_4);
  EXPECT_NEAR(view.selection().width(), view.selection().height(), 1e-9);
  QTest::keyClick(&view, Qt::Key_3);
  QTest::keyClick(&view, Qt::Key_3);  // the same value reports nothing
  EXPECT_EQ(reported, (std::vector<AspectPreset>{AspectPreset::widescreen, AspectPreset::freeform,
                                                 AspectPreset::square, AspectPreset::vertical}));
  QTest::keyClick(&view, Qt::Key_5);
  EXPECT_EQ(f.calls, 0);
  QTest::keyClick(&view, Qt::Key_Return);
  ASSERT_EQ(f.calls, 1);
  ASSERT_TRUE(f.region);
  EXPECT_NEAR(f.region->rect.width() / f.region->rect.height(), 18.0 / 32, 1e-9);
}

// The main row's keys by their place: what an AZERTY layout types on them
// ("&", "é", "\"", "'", "(") picks the same aspects; the keypad's digits and
// the other keys pick none.
TEST_F(OverlayWidgetTest, NumberKeysGoByTheKeysPlaceNotTheirCharacter) {
  struct Case {
    int key;
    QString text;
    quint32 scanCode;
    Qt::KeyboardModifiers modifiers;
    AspectPreset after;  // starting from square
    const char* what;
  };
  const std::vector<Case> cases{
      {Qt::Key_Ampersand, "&", 10, Qt::NoModifier, AspectPreset::freeform, "AZERTY 1"},
      {Qt::Key_Eacute, "\u00E9", 11, Qt::NoModifier, AspectPreset::widescreen, "AZERTY 2"},
      {Qt::Key_QuoteDbl, "\"", 12, Qt::NoModifier, AspectPreset::vertical, "AZERTY 3"},
      {Qt::Key_Apostrophe, "'", 13, Qt::NoModifier, AspectPreset::square, "AZERTY 4"},
      {Qt::Key_ParenLeft, "(", 14, Qt::NoModifier, AspectPreset::square, "AZERTY 5"},
      {Qt::Key_2, "2", 88, Qt::KeypadModifier, AspectPreset::square, "keypad 2"},
      {Qt::Key_2, "2", 39, Qt::NoModifier, AspectPreset::square, "a letter key a layout gives 2"},
      {Qt::Key_2, "2", 0, Qt::NoModifier, AspectPreset::widescreen, "no key code: the symbol"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RegionSelectView view;
    view.resize(1440, 900);
    view.setAspect(AspectPreset::square);
    QKeyEvent press(QEvent::KeyPress, c.key, c.modifiers, c.scanCode, 0, 0, c.text);
    QApplication::sendEvent(&view, &press);
    EXPECT_EQ(view.aspect(), c.after);
  }
}

TEST_F(OverlayWidgetTest, EscapeDoneAndModeButtonsCancel) {
  RegionSelectOverlay overlay;
  std::vector<QString> events;
  overlay.onModeChange = [&](CaptureModeChoice m) { events.push_back("mode " + CaptureModeChoices::rawValue(m)); };
  auto begin = [&] {
    overlay.begin(screen_, 1, AspectPreset::freeform, QRectF(100, 100, 400, 200), BarState{}, [&](auto r) {
      events.push_back(r ? "region" : "nothing");
    });
  };
  begin();
  QTest::keyClick(overlay.window(), Qt::Key_Escape);
  begin();
  auto* view = overlay.window();
  click(*view, centreOf(*view, view->barState(), BarAction::of(BarAction::Kind::done)));
  begin();
  view = overlay.window();
  click(*view, centreOf(*view, view->barState(), BarAction::modeButton(CaptureModeChoice::window)));
  EXPECT_EQ(events, (std::vector<QString>{"nothing", "nothing", "nothing", "mode window"}));
}

TEST_F(OverlayWidgetTest, ClosingOrReplacingASelectionCallsNoCompletion) {
  RegionSelectOverlay overlay;
  int first = 0, second = 0;
  overlay.begin(screen_, 1, AspectPreset::freeform, std::nullopt, BarState{}, [&](auto) { ++first; });
  overlay.begin(screen_, 1, AspectPreset::freeform, std::nullopt, BarState{}, [&](auto) { ++second; });
  overlay.close();
  EXPECT_FALSE(overlay.isOpen());
  QTest::qWait(0);
  EXPECT_EQ(first + second, 0);

  WindowSelectOverlay picker;
  int picks = 0;
  picker.begin(screen_, BarState{}, [&](auto) { ++picks; });
  picker.begin(screen_, BarState{}, [&](auto) { ++picks; });
  picker.dismiss();
  picker.dismiss();
  EXPECT_FALSE(picker.isOpen());
  EXPECT_EQ(picks, 0);
}

TEST_F(OverlayWidgetTest, FrameRateMenuRowReportsTheRate) {
  RegionSelectOverlay overlay;
  std::vector<int> rates;
  overlay.onFrameRatePicked = [&](int n) { rates.push_back(n); };
  overlay.begin(screen_, 1, AspectPreset::freeform, std::nullopt, BarState{}, [](auto) {});
  auto& view = *overlay.window();
  click(view, centreOf(view, view.barState(), BarAction::of(BarAction::Kind::frameRateMenu)));
  ASSERT_EQ(view.openMenu(), BarMenuKind::frameRate);
  const auto rows = ControlBar::menuItems(view.bounds(), view.barState(), view.openMenu());
  click(view, rows[1].rect.center());
  EXPECT_EQ(rates, (std::vector<int>{30}));
  EXPECT_EQ(view.openMenu(), std::nullopt);
  // A press elsewhere with the menu open only closes it.
  click(view, centreOf(view, view.barState(), BarAction::of(BarAction::Kind::frameRateMenu)));
  click(view, {700, 700});
  EXPECT_EQ(view.openMenu(), std::nullopt);
  EXPECT_EQ(view.selection(), QRectF());
  EXPECT_TRUE(overlay.isOpen());
}

class GuideTest : public OverlayWidgetTest {
 protected:
  void update(const QRectF& regionRect, CaptureModeChoice mode = CaptureModeChoice::region, bool composing = true,
              bool recording = false) {
    BarState s;
    s.mode = mode;
    guide_.update(CaptureRegion{1, regionRect}, "label", recording, composing, std::nullopt, s);
  }
  RegionGuideOverlay guide_;
};

TEST_F(GuideTest, RedrawsOnlyOnAVisibleChange) {
  update(QRectF(100, 100, 400, 200));
  GuideView* view = guide_.view();
  ASSERT_TRUE(view);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
  QApplication::processEvents();
  const int first = view->paintCount();
  EXPECT_GE(first, 1);
  update(QRectF(100, 100, 400, 200));
  QApplication::processEvents();
  EXPECT_EQ(view->paintCount(), first);
  update(QRectF(110, 100, 400, 200));
  QApplication::processEvents();
  EXPECT_EQ(view->paintCount(), first + 1);
  update(QRectF(110, 100, 400, 200), CaptureModeChoice::region, false);
  QApplication::processEvents();
  EXPECT_EQ(view->paintCount(), first + 2);
  EXPECT_TRUE(guide_.locked());
}

TEST_F(GuideTest, ANewAreaUnderEightPointsRestoresTheLastCommittedOne) {
  std::vector<QRectF> reported;
  guide_.onRegionChanged = [&](const QRectF& r) { reported.push_back(r); };
  update(QRectF(100, 100, 400, 200));
  update(QRectF(100, 100, 400, 200));  // the confirmed area becomes the last committed one
  GuideView& view = *guide_.view();
  // Far from the area and the bar: a new area, 5 × 5.
  drag(view, {1000, 300}, {1005, 305});
  ASSERT_FALSE(reported.empty());
  EXPECT_EQ(reported.back(), QRectF(100, 100, 400, 200));
  EXPECT_EQ(view.hole, QRectF(100, 600, 400, 200));
  EXPECT_FALSE(view.isDragging);
}

TEST_F(GuideTest, MovingAndResizingReportEveryStepAndKeepSmallResizes) {
  std::vector<QRectF> reported;
  guide_.onRegionChanged = [&](const QRectF& r) { reported.push_back(r); };
  update(QRectF(100, 100, 400, 200));  // y-up (100, 600)–(500, 800)
  GuideView& view = *guide_.view();
  drag(view, {300, 700}, {320, 680});
  ASSERT_EQ(reported.size(), 2u);  // one per drag event
  EXPECT_EQ(reported.back(), QRectF(120, 120, 400, 200));
  reported.clear();
  update(reported.empty() ? QRectF(120, 120, 400, 200) : reported.back());
  // 15 pt from the bottom-left corner (120, 580) in a straight line: resizes
  // from the top-right corner down to 5 × 5, which stays.
  drag(view, {129, 592}, {515, 775});
  EXPECT_EQ(reported.back(), QRectF(515, 120, 5, 5));
  EXPECT_EQ(view.hole.size(), QSizeF(5, 5));
}

TEST_F(GuideTest, NotEditableOutsideRegionModeAndBarWorks) {
  int done = 0;
  std::vector<CaptureModeChoice> modes;
  guide_.onDone = [&] { ++done; };
  guide_.onModePicked = [&](CaptureModeChoice m) { modes.push_back(m); };
  update(QRectF(100, 100, 400, 200), CaptureModeChoice::window);
  GuideView& view = *guide_.view();
  EXPECT_FALSE(view.editable);
  drag(view, {1000, 300}, {1200, 500});
  EXPECT_EQ(view.hole, QRectF(100, 600, 400, 200));
  click(view, centreOf(view, view.barState, BarAction::of(BarAction::Kind::done)));
  click(view, centreOf(view, view.barState, BarAction::modeButton(CaptureModeChoice::region)));
  EXPECT_EQ(done, 1);
  EXPECT_EQ(modes, (std::vector<CaptureModeChoice>{CaptureModeChoice::region}));
}

TEST_F(GuideTest, BarOnlyNeedsAConnectedDisplay) {
  guide_.showBarOnly(std::nullopt, BarState{});
  EXPECT_EQ(guide_.view(), nullptr);
  guide_.showBarOnly(42, BarState{});
  EXPECT_EQ(guide_.view(), nullptr);
  guide_.showBarOnly(1, BarState{});
  ASSERT_TRUE(guide_.view());
  EXPECT_TRUE(guide_.view()->hole.isEmpty());
  EXPECT_FALSE(guide_.locked());
  guide_.hide();
  EXPECT_EQ(guide_.view(), nullptr);
}

TEST_F(OverlayWidgetTest, PickerHoversAndPicksTheFrontmostWindow) {
  WindowSelectOverlay picker;
  std::vector<QString> events;
  picker.onModeChange = [&](CaptureModeChoice m) { events.push_back("mode " + CaptureModeChoices::rawValue(m)); };
  std::optional<PickableWindow> picked;
  auto begin = [&] {
    BarState s;
    s.mode = CaptureModeChoice::window;
    s.clicksAvailable = false;
    picker.begin(screen_, s, [&](std::optional<PickableWindow> w) {
      picked = w;
      events.push_back(w ? "picked " + w->appName : "nothing");
    });
    picker.setWindows({PickableWindow{11, "Front", "", QRectF(200, 300, 400, 300)},
                       PickableWindow{12, "Back", "Doc", QRectF(100, 200, 800, 600)}});
  };
  begin();
  auto* view = picker.window();
  ASSERT_TRUE(view);
  QTest::mouseMove(view, at(*view, 300, 400));
  ASSERT_TRUE(view->hovered);
  EXPECT_EQ(view->hovered->id, 11u);
  QTest::mouseMove(view, at(*view, 150, 250));
  EXPECT_EQ(view->hovered->id, 12u);
  // Over the bar the hover clears.
  QTest::mouseMove(view, at(*view, 720, 60));
  EXPECT_EQ(view->hovered, std::nullopt);
  click(*view, {300, 400});
  ASSERT_TRUE(picked);
  EXPECT_EQ(picked->id, 11u);
  EXPECT_FALSE(picker.isOpen());

  begin();
  view = picker.window();
  click(*view, centreOf(*view, view->barState, BarAction::of(BarAction::Kind::frameRateMenu)));
  const auto rows = ControlBar::menuItems(view->bounds(), view->barState, view->openMenu);
  int rate = 0;
  picker.onFrameRatePicked = [&](int n) { rate = n; };
  click(*view, rows[0].rect.center());
  EXPECT_EQ(rate, 24);
  EXPECT_TRUE(picker.isOpen());
  click(*view, centreOf(*view, view->barState, BarAction::modeButton(CaptureModeChoice::region)));
  begin();
  QTest::keyClick(picker.window(), Qt::Key_Escape);
  EXPECT_EQ(events, (std::vector<QString>{"picked Front", "nothing", "mode region", "nothing"}));
}

// Renders of the guide into an ARGB image.
class GuideRenderTest : public ::testing::Test {
 protected:
  static QImage render(const GuideLook& look, QSize size = QSize(1440, 900)) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    GuideDrawing::draw(p, QRectF(0, 0, size.width(), size.height()), look);
    return image;
  }
  // The pixel at a y-up point.
  static QColor at(const QImage& image, int x, int y) { return image.pixelColor(x, image.height() - 1 - y); }
};

TEST_F(GuideRenderTest, ComposingDimsAroundAClearHoleWithAWhiteFrame) {
  GuideLook look;
  look.hole = QRectF(400, 300, 400, 300);
  look.composing = true;
  const QImage image = render(look);
  EXPECT_NEAR(at(image, 100, 800).alphaF(), 0.28, 0.01);
  EXPECT_EQ(at(image, 600, 450).alpha(), 0);
  const QColor outline = at(image, 600, 601);  // on the 2-pt line around the hole grown by 1
  EXPECT_GT(outline.alpha(), 200);
  EXPECT_GT(outline.red(), 240);
  EXPECT_GT(outline.blue(), 240);
}

TEST_F(GuideRenderTest, RecordingFramesInRedWithoutTheBar) {
  GuideLook look;
  look.hole = QRectF(400, 300, 400, 300);
  look.recording = true;
  look.composing = false;
  const QImage image = render(look);
  const QColor outline = at(image, 600, 601);
  EXPECT_GT(outline.red(), 240);
  EXPECT_NEAR(outline.green(), 0.37 * 255, 12);
  EXPECT_NEAR(outline.blue(), 0.34 * 255, 12);
  EXPECT_NEAR(at(image, 100, 800).alphaF(), 0.28, 0.01);
  // No bar: the bar's panel would be darker than the dimming at its centre.
  EXPECT_NEAR(at(image, 720, 59).alphaF(), 0.28, 0.01);
}

TEST_F(GuideRenderTest, AfterDoneNothingIsDimmed) {
  GuideLook look;
  look.hole = QRectF(400, 300, 400, 300);
  look.composing = false;
  const QImage image = render(look);
  EXPECT_EQ(at(image, 100, 800).alpha(), 0);
  EXPECT_GT(at(image, 600, 601).alpha(), 200);
}

TEST_F(GuideRenderTest, BracketArmsAre24LongOnLargeAreas) {
  GuideLook look;
  look.hole = QRectF(400, 300, 400, 300);
  look.composing = false;
  const QImage image = render(look);
  // The bottom arm of the bottom-left bracket, 4 pt wide around y = 298, runs
  // from x = 398 to 422; the row at 296 is below the outline.
  EXPECT_EQ(at(image, 420, 296).alpha(), 255);
  EXPECT_EQ(at(image, 426, 296).alpha(), 0);
  // A small area: 36 high grown by 2 on each side gives arms of 10.
  look.hole = QRectF(400, 300, 400, 36);
  const QImage small = render(look);
  EXPECT_EQ(at(small, 406, 296).alpha(), 255);
  EXPECT_EQ(at(small, 412, 296).alpha(), 0);
}

TEST_F(GuideRenderTest, BarOnlyGuideDimsLightlyAndShowsTheNotice) {
  GuideLook look;
  look.barState.mode = CaptureModeChoice::fullScreen;
  const QImage image = render(look);
  EXPECT_NEAR(at(image, 50, 850).alphaF(), 0.22, 0.01);
  // The notice panel, black at 0.62 over the 0.22 dimming, lies just below
  // the arrow's tip on the midline.
  const double panelAlpha = 1 - (1 - 0.62) * (1 - 0.22);
  int panelRows = 0;
  for (int y = 340; y < 450; ++y) panelRows += std::abs(at(image, 720, y).alphaF() - panelAlpha) < 0.02 ? 1 : 0;
  EXPECT_GT(panelRows, 5);
}

// The notice's title size follows the display's height (22 pt up to 1210 pt,
// height / 55 above): the panel reaches 1.2 title sizes beyond the text on
// each side.
TEST_F(GuideRenderTest, NoticeGrowsWithTheDisplay) {
  auto padding = [](QSize size) {
    GuideLook look;
    look.barState.mode = CaptureModeChoice::fullScreen;
    const QImage image = render(look, size);
    const double panelAlpha = 1 - (1 - 0.62) * (1 - 0.22);
    auto onPanel = [&](int x, int y) { return std::abs(at(image, x, y).alphaF() - panelAlpha) < 0.02; };
    std::vector<int> rows;
    for (int y = 0; y < size.height(); ++y) {
      int run = 0;
      for (int x = 0; x < size.width(); ++x) run += onPanel(x, y);
      if (run > 200) rows.push_back(y);
    }
    if (rows.empty()) return -1.0;
    const int middle = rows[rows.size() / 2];
    int panelLeft = 0;
    while (panelLeft < size.width() && !onPanel(panelLeft, middle)) ++panelLeft;
    int inkLeft = size.width();
    for (int y : rows)
      for (int x = panelLeft; x < inkLeft; ++x)
        if (at(image, x, y).red() > 128) inkLeft = x;
    return double(inkLeft - panelLeft);
  };
  const double small = padding(QSize(1440, 900)), large = padding(QSize(2304, 1440));
  // 1.2 × 22 = 26.4 and 1.2 × 26.18 = 31.4, plus the first glyph's bearing.
  EXPECT_GE(small, 26.4 - 1);
  EXPECT_LE(small, 26.4 + 4);
  EXPECT_GE(large, 31.4 - 1);
  EXPECT_LE(large, 31.4 + 4);
  EXPECT_NEAR(large - small, 1.2 * (1440.0 / 55 - 22), 1.5);
}

}  // namespace
