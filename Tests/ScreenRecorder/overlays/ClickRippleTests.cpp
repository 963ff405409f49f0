// The click rings: their course over time, their shape without a compositor,
// and their drawing.
#include <gtest/gtest.h>

#include <QImage>
#include <chrono>

#include "Platform/dispatch/VirtualTimeExecutor.h"
#include "ScreenRecorder/overlays/ClickRipple.h"
#include "ScreenRecorder/overlays/ClickRippleView.h"

using namespace trovix;
using namespace std::chrono_literals;

namespace {

struct Moment {
  double elapsed;
  double scale;
  double opacity;
};

// The standard ease-out curve (control points (0, 0) and (0.58, 1)) gives
// 0.684643 halfway through; the ring grows 0.3 → 1.5 and fades 1 → 0 along it.
class RippleCourse : public ::testing::TestWithParam<Moment> {};

TEST_P(RippleCourse, ScaleAndOpacity) {
  const auto& m = GetParam();
  EXPECT_NEAR(ClickRipple::scaleAt(m.elapsed), m.scale, 1e-3);
  EXPECT_NEAR(ClickRipple::opacityAt(m.elapsed), m.opacity, 1e-3);
  const auto ring = ClickRipple::ringAt(QPointF(10, 20), m.elapsed);
  EXPECT_NEAR(ring.radius, 23 * m.scale, 1e-2);
  EXPECT_NEAR(ring.lineWidth, 3 * m.scale, 1e-2);
}

INSTANTIATE_TEST_SUITE_P(Times, RippleCourse,
                         ::testing::Values(Moment{0, 0.3, 1}, Moment{0.225, 0.3 + 1.2 * 0.684643, 1 - 0.684643},
                                           Moment{0.45, 1.5, 0},
                                           // Held at the end until taken away.
                                           Moment{0.49, 1.5, 0}));

TEST(ClickRipple, GoneHalfASecondAfterTheClick) {
  EXPECT_FALSE(ClickRipple::isRemovedAt(0.45));
  EXPECT_FALSE(ClickRipple::isRemovedAt(0.4999));
  EXPECT_TRUE(ClickRipple::isRemovedAt(0.5));
}

TEST(ClickRipple, FootprintIsTheRingNotItsInside) {
  const auto ring = ClickRipple::ringAt(QPointF(100, 100), 0.225);  // radius ≈ 25.8, stroke ≈ 3.4
  const QRegion shape = ClickRipple::footprint(ring);
  EXPECT_TRUE(shape.contains(QPoint(100 + int(ring.radius), 100)));
  EXPECT_TRUE(shape.contains(QPoint(100, 100 - int(ring.radius))));
  EXPECT_FALSE(shape.contains(QPoint(100, 100)));
  EXPECT_FALSE(shape.contains(QPoint(100 + int(ring.radius) - 6, 100)));
  EXPECT_FALSE(shape.contains(QPoint(100 + int(ring.radius) + 6, 100)));
  EXPECT_TRUE(ClickRipple::footprint(ClickRipple::ringAt(QPointF(100, 100), 0.45)).isEmpty());
}

// The view in virtual time: rings drawn where asked, each in its own colour,
// and each taken away on its own.
class RippleViewTest : public ::testing::Test {
 protected:
  void SetUp() override { vt_ = VirtualTimeExecutor::install(); }
  void TearDown() override {
    vt_->runUntilIdle();
    VirtualTimeExecutor::uninstall();
  }
  static uint32_t rgbAt(const QImage& image, int x, int y) { return image.pixel(x, y) & 0xffffff; }
  std::shared_ptr<VirtualTimeExecutor> vt_;
};

TEST_F(RippleViewTest, RingsAreDrawnAtTheirPointsAndRemovedIndependently) {
  ClickRippleView view;
  view.resize(400, 300);
  view.showRipple(QPointF(100, 100), QColor(255, 0, 0));
  vt_->advanceBy(300ms);
  view.showRipple(QPointF(300, 200), QColor(0, 0, 255));
  // 0.3 s and 0 s after the clicks.
  QImage picture = view.grab().toImage().convertToFormat(QImage::Format_ARGB32);
  const auto first = ClickRipple::ringAt(QPointF(100, 100), 0.3);
  const auto second = ClickRipple::ringAt(QPointF(300, 200), 0);
  const QRgb onFirst = picture.pixel(100 + int(std::lround(first.radius)), 100);
  EXPECT_GT(qRed(onFirst), 0);
  EXPECT_EQ(qBlue(onFirst), 0);
  EXPECT_EQ(qAlpha(picture.pixel(100, 100)), 0);  // a ring, not a disc
  const QRgb onSecond = picture.pixel(300 + int(std::lround(second.radius)), 200);
  EXPECT_GT(qBlue(onSecond), 0);
  EXPECT_EQ(qRed(onSecond), 0);
  EXPECT_EQ(qAlpha(picture.pixel(200, 150)), 0);

  vt_->advanceBy(199ms);
  EXPECT_EQ(view.ringCount(), 2u);
  vt_->advanceBy(1ms);  // the first is half a second old
  ASSERT_EQ(view.ringCount(), 1u);
  EXPECT_EQ(view.rings()[0].centre, QPointF(300, 200));
  vt_->advanceBy(300ms);
  EXPECT_EQ(view.ringCount(), 0u);
  picture = view.grab().toImage().convertToFormat(QImage::Format_ARGB32);
  EXPECT_EQ(qAlpha(picture.pixel(300 + int(std::lround(second.radius)), 200)), 0);
}

}  // namespace
