#include <gtest/gtest.h>

#include "Platform/sim/SimPattern.h"

namespace trovix {
namespace {

TEST(SimPatternTest, CounterReadsBackInEveryFormatAndSize) {
  const uint32_t formats[] = {PixelFormat::BGRA, PixelFormat::NV12, PixelFormat::NV12Full};
  const std::pair<int32_t, int32_t> sizes[] = {{64, 36}, {321, 181}, {1920, 1080}};
  const uint32_t counters[] = {0, 1, 0x5a5a5a, 0xffffff, 1234567};
  for (uint32_t f : formats)
    for (auto [w, h] : sizes) {
      auto px = PixelBuffer::make(w, h, f);
      for (uint32_t c : counters) {
        SimPattern::draw(*px, c, 3, false);
        EXPECT_EQ(SimPattern::readCounter(*px), std::optional<uint32_t>(c)) << w << "x" << h << " " << f;
        EXPECT_FALSE(SimPattern::isWhite(*px));
      }
      SimPattern::draw(*px, 42, 3, true);
      EXPECT_TRUE(SimPattern::isWhite(*px));
      EXPECT_FALSE(SimPattern::readCounter(*px)) << "white frames carry no counter";
    }
}

TEST(SimPatternTest, PictureMovesFromFrameToFrame) {
  auto a = PixelBuffer::make(320, 180, PixelFormat::BGRA);
  auto b = PixelBuffer::make(320, 180, PixelFormat::BGRA);
  SimPattern::draw(*a, 10, 0, false);
  SimPattern::draw(*b, 11, 0, false);
  // Compare below the counter band: the bars themselves moved.
  int differing = 0;
  for (int32_t x = 0; x < 320; ++x)
    if (a->baseAddress()[size_t(150 * a->bytesPerRow() + 4 * x)] != b->baseAddress()[size_t(150 * b->bytesPerRow() + 4 * x)])
      ++differing;
  EXPECT_GT(differing, 0);
}

}  // namespace
}  // namespace trovix
