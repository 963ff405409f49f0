#include <gtest/gtest.h>

#include <cstring>

#include "Platform/media/SampleBuffer.h"

using namespace trovix;

struct LayoutCase {
  const char* name;
  int width, height;
  uint32_t format;
};

class PixelBufferLayout : public ::testing::TestWithParam<LayoutCase> {};

// Small pictures and 4K ones (in huge pages) alike: rows on 64-byte
// boundaries, planes apart, and every byte zero even where memory of an
// earlier buffer of the same size is handed out again.
TEST_P(PixelBufferLayout, FreshBuffersAreAlignedAndZeroFilled) {
  const auto& c = GetParam();
  for (int round = 0; round < 3; ++round) {
    auto px = PixelBuffer::make(c.width, c.height, c.format);
    ASSERT_EQ(px->planeCount(), c.format == PixelFormat::BGRA ? 1 : 2);
    for (int p = 0; p < px->planeCount(); ++p) {
      const auto& plane = px->plane(p);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(plane.base) % 64, 0u) << "plane " << p;
      EXPECT_EQ(plane.bytesPerRow % 64, 0) << "plane " << p;
      for (int y = 0; y < plane.height; ++y) {
        const uint8_t* row = plane.base + size_t(y) * size_t(plane.bytesPerRow);
        for (int x = 0; x < plane.bytesPerRow; ++x)
          ASSERT_EQ(row[x], 0) << "round " << round << ", plane " << p << ", row " << y << ", byte " << x;
      }
    }
    if (px->planeCount() == 2) {
      EXPECT_GE(px->plane(1).base, px->plane(0).base + size_t(px->plane(0).bytesPerRow) * size_t(c.height));
      EXPECT_EQ(px->plane(1).height, (c.height + 1) / 2);
    }
    // Dirty it all before it goes, so that memory used again shows.
    for (int p = 0; p < px->planeCount(); ++p)
      std::memset(px->plane(p).base, 0xab, size_t(px->plane(p).bytesPerRow) * size_t(px->plane(p).height));
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, PixelBufferLayout,
                         ::testing::Values(LayoutCase{"BGRA_odd", 33, 7, PixelFormat::BGRA},
                                           LayoutCase{"NV12_odd", 33, 7, PixelFormat::NV12},
                                           LayoutCase{"BGRA_1080p", 1920, 1080, PixelFormat::BGRA},
                                           LayoutCase{"BGRA_2160p", 3840, 2160, PixelFormat::BGRA},
                                           LayoutCase{"NV12_2160p", 3840, 2160, PixelFormat::NV12Full}),
                         [](const auto& info) { return std::string(info.param.name); });
