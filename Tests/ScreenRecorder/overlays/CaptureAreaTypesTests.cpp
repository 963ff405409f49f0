#include <gtest/gtest.h>

#include <QStringList>
#include <limits>

#include "ScreenRecorder/overlays/AspectPreset.h"
#include "ScreenRecorder/overlays/CaptureModeChoice.h"
#include "ScreenRecorder/overlays/CaptureRegion.h"

using namespace trovix;

namespace {

struct PixelCase {
  double w, h, scale;
  AspectPreset aspect;
  int64_t ew, eh;
};

class PixelSizeTest : public ::testing::TestWithParam<PixelCase> {};

TEST_P(PixelSizeTest, GivesEvenSizeOfThePreset) {
  const auto& c = GetParam();
  const CaptureRegion r{7, QRectF(10, 20, c.w, c.h)};
  EXPECT_EQ(r.pixelSize(c.scale, c.aspect), (PixelSize{c.ew, c.eh}));
}

INSTANTIATE_TEST_SUITE_P(
    Examples, PixelSizeTest,
    ::testing::Values(PixelCase{100.3, 50.9, 2, AspectPreset::freeform, 200, 100},
                      PixelCase{100.3, 50.9, 2, AspectPreset::widescreen, 160, 90},
                      PixelCase{100.3, 50.9, 2, AspectPreset::vertical, 54, 96},
                      PixelCase{100.3, 50.9, 2, AspectPreset::square, 100, 100},
                      PixelCase{0.4, 0.4, 2, AspectPreset::freeform, 2, 2},
                      PixelCase{0.4, 0.4, 2, AspectPreset::widescreen, 32, 18},
                      PixelCase{0.4, 0.4, 2, AspectPreset::vertical, 18, 32},
                      PixelCase{0.4, 0.4, 2, AspectPreset::square, 2, 2},
                      PixelCase{1920, 1080, 1, AspectPreset::widescreen, 1920, 1080},
                      PixelCase{1920, 1080, 1, AspectPreset::vertical, 594, 1056},
                      PixelCase{1001, 777, 1, AspectPreset::freeform, 1000, 776},
                      PixelCase{800, 450, 2, AspectPreset::freeform, 1600, 900}));

TEST(PixelSize, NonFiniteOrHugeInputsGiveTheSmallestSize) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const CaptureRegion huge{1, QRectF(0, 0, 1e300, 1e300)};
  EXPECT_EQ(huge.pixelSize(2, AspectPreset::freeform), (PixelSize{2, 2}));
  EXPECT_EQ((CaptureRegion{1, QRectF(0, 0, 100, 100)}.pixelSize(inf, AspectPreset::widescreen)), (PixelSize{32, 18}));
  EXPECT_EQ((CaptureRegion{1, QRectF(0, 0, 100, 100)}.pixelSize(nan, AspectPreset::square)), (PixelSize{2, 2}));
  EXPECT_EQ((CaptureRegion{1, QRectF(0, 0, 100, 100)}.pixelSize(-2, AspectPreset::freeform)), (PixelSize{2, 2}));
}

TEST(CaptureRegionEquality, NeedsSameDisplayAndRectangle) {
  const CaptureRegion a{1, QRectF(10, 10, 100, 50)};
  EXPECT_EQ(a, (CaptureRegion{1, QRectF(10, 10, 100, 50)}));
  EXPECT_NE(a, (CaptureRegion{2, QRectF(10, 10, 100, 50)}));
  EXPECT_NE(a, (CaptureRegion{1, QRectF(10, 10, 100, 50.5)}));
}

TEST(CaptureChoices, RawValuesAreExactAndOrdered) {
  EXPECT_EQ(AspectPresets::fromRawValue("widescreen"), AspectPreset::widescreen);
  EXPECT_FALSE(AspectPresets::fromRawValue("Widescreen"));
  EXPECT_FALSE(CaptureModeChoices::fromRawValue(""));
  EXPECT_FALSE(CaptureModeChoices::fromRawValue("Region"));
  QStringList modes, presets;
  for (auto m : CaptureModeChoices::allCases) {
    modes << CaptureModeChoices::rawValue(m);
    EXPECT_EQ(CaptureModeChoices::fromRawValue(CaptureModeChoices::rawValue(m)), m);
  }
  for (auto p : AspectPresets::allCases) {
    presets << AspectPresets::rawValue(p) + "=" + AspectPresets::title(p);
    EXPECT_EQ(AspectPresets::fromRawValue(AspectPresets::rawValue(p)), p);
  }
  EXPECT_EQ(modes, (QStringList{"fullScreen", "region", "window"}));
  EXPECT_EQ(presets, (QStringList{"freeform=Freeform", "widescreen=16:9", "vertical=9:16", "square=1:1"}));
  EXPECT_EQ(CaptureModeChoices::title(CaptureModeChoice::region), "Selected area");
}

}  // namespace
