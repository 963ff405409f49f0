#include <gtest/gtest.h>

#include "ScreenRecorder/main_window/Color.h"

using namespace trovix;

namespace {

struct HexCase {
  const char* text;
  int r, g, b;
};

class ColorFromHex : public ::testing::TestWithParam<HexCase> {};

TEST_P(ColorFromHex, ReadsRedGreenBlueFromTheLowBits) {
  const auto& c = GetParam();
  const Color color{QString::fromUtf8(c.text)};
  EXPECT_DOUBLE_EQ(color.red(), c.r / 255.0) << c.text;
  EXPECT_DOUBLE_EQ(color.green(), c.g / 255.0) << c.text;
  EXPECT_DOUBLE_EQ(color.blue(), c.b / 255.0) << c.text;
  EXPECT_DOUBLE_EQ(color.opacity(), 1.0);
}

INSTANTIATE_TEST_SUITE_P(Codes, ColorFromHex,
                         ::testing::Values(HexCase{"ffcc00", 255, 204, 0}, HexCase{"#ffcc00", 255, 204, 0},
                                           HexCase{"#ffcc00#", 255, 204, 0}, HexCase{"##FFCC00", 255, 204, 0},
                                           HexCase{"", 0, 0, 0}, HexCase{"zzz", 0, 0, 0},
                                           HexCase{"1234abcd", 0x34, 0xab, 0xcd}, HexCase{"  0a0b0c", 10, 11, 12},
                                           HexCase{"12g456", 0, 0, 0x12}, HexCase{"0x102030", 0x10, 0x20, 0x30},
                                           HexCase{"ab#cdef", 0, 0, 0xab}));

TEST(ColorToHex, RoundTripsEveryChannelValue) {
  for (int v = 0; v < 256; ++v) {
    const QString code = QString::asprintf("%02x%02x%02x", v, 255 - v, (v * 7) % 256);
    EXPECT_EQ(Color(code).toHex(), code);
  }
}

TEST(ColorToHex, DropsOpacityAndFallsBackToYellow) {
  EXPECT_EQ(Color(QColor::fromRgbF(1.0f, 0.8f, 0.0f, 0.3f)).toHex(), "ffcc00");
  EXPECT_EQ(Color(0.5, 0.25, 1.0 / 255 * 2.5, 0.2).toHex(), "804003");  // halves round away from zero
  EXPECT_EQ(Color(QColor::fromHsvF(0.0f, 1.0f, 1.0f)).toHex(), "ff0000");
  EXPECT_EQ(Color(QColor()).toHex(), "ffff00");
}

}  // namespace
