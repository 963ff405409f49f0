#include <gtest/gtest.h>

#include "ScreenRecorder/previews/PreviewGeometry.h"

namespace trovix {
namespace {

struct NearestCase {
  double width;
  WebcamPreviewSize expected;
};

TEST(PreviewGeometry, NearestPresetFollowsTheWidthWithTiesToTheSmallerPreset) {
  const NearestCase cases[] = {
      {100, WebcamPreviewSize::small},  {239, WebcamPreviewSize::small},  {240, WebcamPreviewSize::small},
      {300, WebcamPreviewSize::small},  {301, WebcamPreviewSize::medium}, {360, WebcamPreviewSize::medium},
      {440, WebcamPreviewSize::medium}, {441, WebcamPreviewSize::large},  {520, WebcamPreviewSize::large},
      {900, WebcamPreviewSize::large},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PreviewGeometry::nearestPreviewSize(c.width), c.expected) << "width " << c.width;
  }
}

TEST(PreviewGeometry, PresetHeightsRoundHalvesAwayFromZero) {
  EXPECT_EQ(PreviewGeometry::presetSize(WebcamPreviewSize::small), (Size{240, 135}));
  EXPECT_EQ(PreviewGeometry::presetSize(WebcamPreviewSize::medium), (Size{360, 203}));  // 202.5
  EXPECT_EQ(PreviewGeometry::presetSize(WebcamPreviewSize::large), (Size{520, 293}));   // 292.5
}

TEST(PreviewGeometry, ResizeKeepsTheLeftAndTopEdges) {
  // Picking large on a small window at (100, 500): the top edge stays at 635.
  const Rect r = PreviewGeometry::resizedKeepingTop({100, 500, 240, 135}, WebcamPreviewSize::large);
  EXPECT_EQ(r, (Rect{100, 342, 520, 293}));
  EXPECT_EQ(r.y + r.height, 635);
  // And back down: the top edge still at 635.
  EXPECT_EQ(PreviewGeometry::resizedKeepingTop(r, WebcamPreviewSize::medium), (Rect{100, 432, 360, 203}));
}

TEST(PreviewGeometry, ExtraWindowsStackDownTheRightSideAndStopAtTheBottom) {
  const Rect visible{0, 0, 1440, 875};
  const Point expected[] = {{1176, 557}, {1176, 410}, {1176, 263}, {1176, 116}, {1176, 0}, {1176, 0}};
  for (int n = 0; n < 6; ++n) {
    EXPECT_EQ(PreviewGeometry::extraCameraStackOrigin(visible, n), expected[n]) << n << " rigs before";
  }
  // No screen at all: the zero rectangle stands for the visible frame.
  EXPECT_EQ(PreviewGeometry::extraCameraStackOrigin(Rect{}, 0), (Point{-264, 0}));
  // A visible frame that does not start at the origin (a panel at the bottom).
  EXPECT_EQ(PreviewGeometry::extraCameraStackOrigin(Rect{0, 40, 1920, 1000}, 0), (Point{1656, 722}));
}

TEST(PreviewGeometry, StackOriginsConvertToTopDownWindowPositions) {
  // A 1440 × 900 primary screen with a 25-point bar at the top: the visible
  // frame is (0, 0, 1440, 875) bottom-up, (0, 25, 1440, 875) top-down.
  const QRectF primary(0, 0, 1440, 900);
  const Rect visible = PreviewGeometry::toBottomUp(QRectF(0, 25, 1440, 875), primary);
  EXPECT_EQ(visible, (Rect{0, 0, 1440, 875}));
  const double expectedTops[] = {208, 355, 502, 649, 765};
  for (int n = 0; n < 5; ++n) {
    const Point o = PreviewGeometry::extraCameraStackOrigin(visible, n);
    const QRectF topDown = PreviewGeometry::toTopDown(Rect{o.x, o.y, 240, 135}, primary);
    EXPECT_EQ(topDown, QRectF(1176, expectedTops[n], 240, 135)) << n << " rigs before";
  }
  // The first window's top edge lies 183 points below the top of the visible frame.
  EXPECT_EQ(expectedTops[0] - 25, 183);
}

TEST(PreviewGeometry, ConversionBetweenSpacesIsItsOwnInverse) {
  const QRectF primary(0, 0, 1920, 1080);
  const Rect frames[] = {{0, 0, 240, 135}, {100, 342, 520, 293}, {-300, 1200, 160, 90}};
  for (const auto& f : frames) {
    EXPECT_EQ(PreviewGeometry::toBottomUp(PreviewGeometry::toTopDown(f, primary), primary), f);
  }
  // The bottom-up origin is the primary screen's lower-left corner.
  EXPECT_EQ(PreviewGeometry::toTopDown({0, 0, 240, 135}, primary), QRectF(0, 945, 240, 135));
}

TEST(PreviewGeometry, DraggedSizesKeepSixteenByNineAndTheMinimum) {
  EXPECT_EQ(PreviewGeometry::constrainedDragSize(400), (Size{400, 225}));
  EXPECT_EQ(PreviewGeometry::constrainedDragSize(100), (Size{160, 90}));
  EXPECT_EQ(PreviewGeometry::constrainedDragSize(-50), (Size{160, 90}));
}

TEST(PreviewGeometry, LetterboxFitsTheWholePictureWithBars) {
  // 4:3 into 16:9: bars at the sides.
  EXPECT_EQ(PreviewGeometry::letterboxRect({320, 180}, {640, 480}), QRectF(40, 0, 240, 180));
  // 16:9 into 16:9 fills the view.
  EXPECT_EQ(PreviewGeometry::letterboxRect({360, 202.5}, {1920, 1080}), QRectF(0, 0, 360, 202.5));
  // A tall picture in a wide view, and a wide picture in a tall view.
  EXPECT_EQ(PreviewGeometry::letterboxRect({400, 200}, {100, 200}), QRectF(150, 0, 100, 200));
  EXPECT_EQ(PreviewGeometry::letterboxRect({100, 300}, {200, 100}), QRectF(0, 125, 100, 50));
  EXPECT_TRUE(PreviewGeometry::letterboxRect({100, 100}, {0, 0}).isEmpty());
}

TEST(PreviewOverlays, VisibilityFollowsHoverSizeAndTake) {
  struct Case {
    bool hovering;
    WebcamPreviewSize size;
    bool recording;
    PreviewOverlays expected;
  };
  using S = WebcamPreviewSize;
  const Case cases[] = {
      // Pointer away, no take: only the picture.
      {false, S::small, false, {false, false, false, false, false, 0}},
      {false, S::large, false, {false, false, false, false, false, 0}},
      // Pointer over a small preview: controls and grip without the hint.
      {true, S::small, false, {false, true, true, true, false, 0}},
      {true, S::medium, false, {true, true, true, true, false, 0}},
      {true, S::large, false, {true, true, true, true, false, 0}},
      // During a take the marker shows, faded out while hovering.
      {false, S::small, true, {false, false, false, false, true, 1}},
      {true, S::medium, true, {true, true, true, true, true, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PreviewOverlays::forState(c.hovering, c.size, c.recording), c.expected)
        << "hovering " << c.hovering << " size " << int(c.size) << " recording " << c.recording;
  }
}

TEST(PreviewAutosaveNames, AreTheWindowsSettingsKeys) {
  EXPECT_EQ(PreviewAutosaveNames::floatingPreview(), "WebcamFloatingPreviewWindow");
  EXPECT_EQ(PreviewAutosaveNames::extraCamera("usb-0000:00:14.0-1"), "CameraPreviewWindow-usb-0000:00:14.0-1");
}

}  // namespace
}  // namespace trovix
