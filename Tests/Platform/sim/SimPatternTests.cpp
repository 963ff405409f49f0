#include <gtest/gtest.h>

#include <cstring>
#include <string>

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

// Pictures of any size, down to 1 x 1, are drawn inside their own rows: the
// padding at the end of every row (rows are 64-byte aligned) keeps the value
// it had, and every pixel of the picture is written.
TEST(SimPatternTest, SmallPicturesStayInsideTheirRows) {
  const uint32_t formats[] = {PixelFormat::BGRA, PixelFormat::NV12, PixelFormat::NV12Full};
  for (uint32_t f : formats)
    for (int32_t w : {1, 2, 3, 17, 31, 40, 51, 52, 53, 54, 55, 63, 64})
      for (int32_t h : {1, 2, 5, 16}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " format " + std::to_string(f));
        auto px = PixelBuffer::make(w, h, f);
        for (int p = 0; p < px->planeCount(); ++p)
          std::memset(px->baseAddress(p), 0xA5, size_t(px->bytesPerRow(p)) * size_t(px->plane(p).height));
        SimPattern::draw(*px, 0xffffff, 5, false);
        for (int p = 0; p < px->planeCount(); ++p) {
          const auto& plane = px->plane(p);
          const size_t used = f == PixelFormat::BGRA ? size_t(w) * 4 : (p == 0 ? size_t(w) : size_t(plane.width) * 2);
          ASSERT_LE(used, size_t(plane.bytesPerRow));
          for (int32_t y = 0; y < plane.height; ++y) {
            const uint8_t* row = plane.base + size_t(y) * size_t(plane.bytesPerRow);
            for (size_t x = used; x < size_t(plane.bytesPerRow); ++x)
              ASSERT_EQ(row[x], 0xA5) << "plane " << p << " row " << y << " byte " << x << " past the picture";
          }
        }
        if (f == PixelFormat::BGRA) {
          // Opaque everywhere: nothing was left undrawn.
          for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
              ASSERT_EQ(px->baseAddress()[size_t(y) * size_t(px->bytesPerRow()) + size_t(x) * 4 + 3], 255);
        }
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
