#include <gtest/gtest.h>

#include <QRectF>
#include <cmath>

#include "ScreenRecorder/overlays/AreaGeometry.h"
#include "ScreenRecorder/overlays/GuideDrawing.h"
#include "ScreenRecorder/overlays/PassThrough.h"
#include "ScreenRecorder/overlays/PickableWindow.h"
#include "ScreenRecorder/overlays/StoredCaptureRegion.h"
#include "ScreenRecorder/overlays/UpGeometry.h"

using namespace trovix;

namespace {

const QRectF kDisplay(0, 0, 1440, 900);

void expectRect(const QRectF& got, const QRectF& want, double tolerance = 1e-9) {
  EXPECT_NEAR(got.x(), want.x(), tolerance);
  EXPECT_NEAR(got.y(), want.y(), tolerance);
  EXPECT_NEAR(got.width(), want.width(), tolerance);
  EXPECT_NEAR(got.height(), want.height(), tolerance);
}

TEST(Constrained, Examples) {
  struct Case {
    const char* name;
    QPointF anchor, pointer;
    std::optional<double> ratio;
    QRectF expected;
  };
  const std::vector<Case> cases{
      {"widescreen: the width leads", {100, 100}, {500, 200}, 32.0 / 18, {100, 100, 400, 225}},
      {"vertical: the space to the left limits", {50, 50}, {0, 400}, 18.0 / 32, {0, 50, 50, 50 / (18.0 / 32)}},
      {"horizontal drag takes its height from the width", {100, 100}, {420, 100}, 32.0 / 18, {100, 100, 320, 180}},
      {"square towards the bottom-left", {300, 300}, {250, 100}, 1.0, {100, 100, 200, 200}},
      {"freeform keeps the pointer's corner", {300, 300}, {250, 100}, std::nullopt, {250, 100, 50, 200}},
      {"freeform past the edge is clipped", {1400, 800}, {1500, 950}, std::nullopt, {1400, 800, 40, 100}},
      {"a preset near the top is capped by the space above", {100, 850}, {900, 870}, 32.0 / 18,
       {100, 850, 50 * 32.0 / 18, 50}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expectRect(AreaGeometry::constrained(kDisplay, c.anchor, c.pointer, c.ratio), c.expected, 1e-6);
  }
}

TEST(Reshaped, KeepsAreaAndCentreOnTheDisplay) {
  // 1000 × 500 to 16:9: w = sqrt(32/18 · 500000) ≈ 942.8, h ≈ 530.3.
  const QRectF area(200, 200, 1000, 500);
  const QRectF r = AreaGeometry::reshaped(area, 32.0 / 18, kDisplay);
  EXPECT_NEAR(r.width(), 942.809, 1e-3);
  EXPECT_NEAR(r.height(), 530.330, 1e-3);
  EXPECT_NEAR(up::midX(r), 700, 1e-9);
  EXPECT_NEAR(up::midY(r), 450, 1e-9);
  EXPECT_NEAR(r.width() * r.height(), 500000, 1e-6);

  // Freeform leaves it alone; an area at the corner is pushed back inside; a
  // shape taller than the display is capped by its height.
  EXPECT_EQ(AreaGeometry::reshaped(area, std::nullopt, kDisplay), area);
  const QRectF corner = AreaGeometry::reshaped(QRectF(0, 0, 400, 100), 1.0, kDisplay);
  expectRect(corner, QRectF(100, 0, 200, 200));
  const QRectF tall = AreaGeometry::reshaped(QRectF(0, 0, 1440, 900), 18.0 / 32, kDisplay);
  EXPECT_DOUBLE_EQ(tall.height(), 900);
  EXPECT_DOUBLE_EQ(tall.width(), 900 * 18.0 / 32);
}

TEST(Moved, StaysOnTheDisplay) {
  const QRectF area(100, 100, 200, 100);
  expectRect(AreaGeometry::moved(area, {250, 180}, {50, 30}, kDisplay), QRectF(200, 150, 200, 100));
  expectRect(AreaGeometry::moved(area, {10, 10}, {50, 30}, kDisplay), QRectF(0, 0, 200, 100));
  expectRect(AreaGeometry::moved(area, {1500, 1000}, {50, 30}, kDisplay), QRectF(1240, 800, 200, 100));
}

TEST(Corners, BoxHitTestTriesBottomLeftFirstAndDistanceIsAStraightLine) {
  const QRectF tiny(100, 100, 4, 4);
  EXPECT_EQ(AreaGeometry::cornerWithinBox(tiny, {102, 102}, 10), AreaGeometry::Corner::bottomLeft);
  const QRectF area(100, 100, 200, 100);
  EXPECT_EQ(AreaGeometry::cornerWithinBox(area, {309, 191}, 10), AreaGeometry::Corner::topRight);
  EXPECT_EQ(AreaGeometry::cornerWithinBox(area, {311, 191}, 10), std::nullopt);
  // (15, 15) away is within 10 per axis? No; within 20 by a straight line? No (21.2).
  EXPECT_EQ(AreaGeometry::cornerWithinDistance(area, {85, 85}, 20), std::nullopt);
  EXPECT_EQ(AreaGeometry::cornerWithinDistance(area, {88, 88}, 20), AreaGeometry::Corner::bottomLeft);
  EXPECT_EQ(AreaGeometry::oppositeCorner(area, AreaGeometry::Corner::bottomRight), QPointF(100, 200));
}

TEST(RegionConversion, FlipsWithTheDisplayHeight) {
  const QRectF region(10, 20, 300, 200);
  const QRectF view = AreaGeometry::viewRect(region, 900);
  EXPECT_EQ(view, QRectF(10, 680, 300, 200));
  EXPECT_EQ(AreaGeometry::regionRect(view, 900), region);
}

TEST(RegionLabel, SizeAndPreset) {
  struct Case {
    QRectF rect;
    double scale;
    AspectPreset aspect;
    QString expected;
  };
  const std::vector<Case> cases{
      {{0, 0, 960, 540}, 2, AspectPreset::square, QStringLiteral("1080 \u00D7 1080  \u00B7  1:1")},
      {{0, 0, 960, 540}, 2, AspectPreset::widescreen, QStringLiteral("1920 \u00D7 1080  \u00B7  16:9")},
      {{0, 0, 100.3, 50.9}, 2, AspectPreset::freeform, QStringLiteral("200 \u00D7 100")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AreaGeometry::regionLabel(CaptureRegion{1, c.rect}, c.scale, c.aspect), c.expected);
  }
}

TEST(StoredRegion, RoundTrip) {
  const CaptureRegion region{7, QRectF(10.5, 20, 300.25, 200)};
  EXPECT_EQ(StoredCaptureRegion::fromNumbers(StoredCaptureRegion::numbers(region)), region);
}

TEST(StoredRegion, MalformedValuesAreIgnored) {
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<QList<double>> bad{
      {1, 0, 0, 100},              // four numbers
      {1, 0, 0, 100, 100, 5},      // six
      {-1, 0, 0, 100, 100},        // negative display id
      {4294967296.0, 0, 0, 10, 10},  // beyond 32 bits
      {1.5, 0, 0, 10, 10},         // not a whole id
      {nan, 0, 0, 10, 10},
      {1, nan, 0, 10, 10},
      {1, 0, inf, 10, 10},
      {1, -5, 0, 10, 10},
      {1, 0, 0, -10, 10},
      {1, 0, 0, 0, 10},
      {1, 0, 0, 10, 1e12},
  };
  for (const auto& n : bad) EXPECT_EQ(StoredCaptureRegion::fromNumbers(n), std::nullopt) << n.size();
  EXPECT_TRUE(StoredCaptureRegion::fromNumbers({4294967295.0, 0, 0, 10, 10}));
}

TEST(PickableWindows, FilterKeepsOtherApplicationsNormalWindowsLargerThan40) {
  auto window = [](uint32_t id, int32_t pid, double w, double h, int32_t layer, std::string title, std::string app) {
    ShareableWindow s;
    s.windowID = id;
    s.frame = Rect{100, 50, w, h};
    s.windowLayer = layer;
    s.title = std::move(title);
    s.owningApplication = RunningApplication{pid, "", std::move(app)};
    return s;
  };
  std::vector<ShareableWindow> list{
      window(1, 200, 800, 600, 0, "Notes", "Editor"),
      window(2, 100, 800, 600, 0, "Trovix", "Trovix"),  // our own
      window(3, 200, 40, 600, 0, "", "Narrow"),
      window(4, 200, 600, 41, 0, "", "Low but enough"),
      window(5, 200, 300, 24, 0, "", "Too low"),
      window(6, 300, 800, 600, 25, "Menu", "Dock"),
      window(7, 300, 500, 400, 0, "", ""),
  };
  // Windows that name no process: another application's is offered, ours
  // (told by its id) is not.
  ShareableWindow orphan = window(8, 0, 500, 400, 0, "x", "y");
  orphan.owningApplication.reset();
  list.push_back(orphan);
  ShareableWindow ownWithoutProcess = window(9, 0, 500, 400, 0, "Panel", "Trovix");
  ownWithoutProcess.owningApplication.reset();
  list.push_back(ownWithoutProcess);
  list.push_back(window(10, 0, 500, 400, 0, "Terminal", "XTerm"));  // a class, no process
  const auto picked = pickableWindows(list, 100, {9, 2}, 982);
  ASSERT_EQ(picked.size(), 5u);
  EXPECT_EQ(picked[0].id, 1u);
  EXPECT_EQ(picked[1].id, 4u);
  EXPECT_EQ(picked[2].id, 7u);
  EXPECT_EQ(picked[3].id, 8u);
  EXPECT_EQ(picked[4].id, 10u);
  EXPECT_EQ(picked[0].label(), QStringLiteral("Editor \u2014 Notes"));
  EXPECT_EQ(picked[1].label(), QStringLiteral("Low but enough"));
  EXPECT_EQ(picked[2].label(), QStringLiteral("Application"));
  EXPECT_EQ(picked[3].label(), QStringLiteral("Application \u2014 x"));
  EXPECT_EQ(picked[4].label(), QStringLiteral("XTerm \u2014 Terminal"));
  // Top-left frames turned into the y-up global space.
  EXPECT_EQ(picked[0].frame, QRectF(100, 982 - 650, 800, 600));
}

TEST(PassThrough, GuideDecision) {
  struct Case {
    PassThrough::GuideFacts facts;
    std::optional<bool> takes;
  };
  using F = PassThrough::GuideFacts;
  const std::vector<Case> cases{
      {F{true, false, true, false, true}, std::nullopt},   // locked
      {F{false, true, true, false, false}, std::nullopt},  // mid-drag
      {F{false, false, true, false, false}, true},         // active, over the desktop: modal
      {F{false, false, true, true, false}, false},         // active, over our own window
      {F{false, false, true, true, true}, true},           // ... but near the bar or area
      {F{false, false, false, false, false}, false},       // inactive, away
      {F{false, false, false, false, true}, true},         // inactive, near
  };
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(PassThrough::guideTakesMouse(cases[i].facts), cases[i].takes) << i;
}

TEST(PassThrough, NearEdgeCountsTheBarAndMenuOnlyWhenNotRecordingAndTheAreaOnlyWhenEditable) {
  PassThrough::GuideParts parts;
  parts.barContainer = QRectF(500, 36, 400, 46);
  parts.menuPanel = QRectF(600, 110, 80, 92);
  parts.hole = QRectF(100, 300, 200, 100);
  parts.editable = true;
  EXPECT_TRUE(PassThrough::isNearEdge({700, 100}, 26, parts));
  EXPECT_TRUE(PassThrough::isNearEdge({700, 225}, 26, parts));   // 23 above the menu
  EXPECT_FALSE(PassThrough::isNearEdge({700, 230}, 26, parts));
  EXPECT_TRUE(PassThrough::isNearEdge({80, 300}, 26, parts));
  parts.editable = false;
  EXPECT_FALSE(PassThrough::isNearEdge({80, 300}, 26, parts));
  parts.recording = true;
  parts.editable = true;
  EXPECT_FALSE(PassThrough::isNearEdge({700, 100}, 26, parts));
  EXPECT_TRUE(PassThrough::isNearEdge({150, 350}, 26, parts));
}

TEST(PassThrough, PickerDecision) {
  EXPECT_TRUE(PassThrough::pickerTakesMouse(true, true));
  EXPECT_TRUE(PassThrough::pickerTakesMouse(false, false));
  EXPECT_FALSE(PassThrough::pickerTakesMouse(false, true));
}

TEST(GuideDrawingGeometry, BracketArmsAndNoticeSize) {
  EXPECT_DOUBLE_EQ(AreaGeometry::bracketArm(QRectF(0, 0, 400, 300)), 24);
  EXPECT_DOUBLE_EQ(AreaGeometry::bracketArm(QRectF(0, 0, 400, 92)), 24);  // 96 grown
  EXPECT_DOUBLE_EQ(AreaGeometry::bracketArm(QRectF(0, 0, 400, 36)), 10);
  EXPECT_DOUBLE_EQ(GuideDrawing::noticeTitleSize(QRectF(0, 0, 1440, 900)), 22);
  EXPECT_NEAR(GuideDrawing::noticeTitleSize(QRectF(0, 0, 2560, 1440)), 26.18, 0.01);
}

TEST(GuideDrawingGeometry, NoticeIsCentredUnlessItWouldCrowdTheBar) {
  const QSizeF title(300, 26), subtitle(280, 17);
  const QRectF bar(400, 36, 640, 46);
  const auto centred = GuideDrawing::noticeLayout(QRectF(0, 0, 1440, 900), bar, title, subtitle);
  const double s = 22, B = 0.7 * s + 0.45 * s + 17 + 6 + 26;
  EXPECT_DOUBLE_EQ(centred.bottom, 450 - B / 2);
  EXPECT_EQ(centred.panel, QRectF(720 - 150 - 1.2 * s, centred.bottom - 0.8 * s, 300 + 2.4 * s, B + 1.6 * s));
  EXPECT_EQ(centred.subtitleOrigin, QPointF(720 - 140, centred.bottom + 1.15 * s));
  EXPECT_EQ(centred.titleOrigin, QPointF(720 - 150, centred.bottom + 1.15 * s + 17 + 6));
  // A short display: the centred block would come within 24 pt of the bar.
  const auto lifted = GuideDrawing::noticeLayout(QRectF(0, 0, 1440, 200), bar, title, subtitle);
  EXPECT_DOUBLE_EQ(lifted.bottom, 82 + 40);
}

}  // namespace
