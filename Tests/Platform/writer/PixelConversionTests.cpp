// Picture conversions that must be exact: NV12 of the output's size into the
// planar 4:2:0 frames of the HEVC encoder keeps every sample.
#include <gtest/gtest.h>

#include <string>

#include "Platform/writer/PixelConversion.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace trovix {
namespace {

TEST(PixelConversion, Nv12IntoPlanarKeepsEverySample) {
  for (auto [w, h] : {std::pair{1920, 1080}, std::pair{322, 242}, std::pair{2, 2}, std::pair{64, 2}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    auto px = PixelBuffer::make(w, h, PixelFormat::NV12);
    uint32_t seed = uint32_t(w * 31 + h);
    for (int p = 0; p < 2; ++p)
      for (int y = 0; y < px->plane(p).height; ++y)
        for (int x = 0; x < px->plane(p).bytesPerRow; ++x) {
          seed = seed * 1664525u + 1013904223u;
          px->plane(p).base[size_t(y) * size_t(px->plane(p).bytesPerRow) + size_t(x)] = uint8_t(seed >> 24);
        }
    PixelConversion conversion(w, h, AV_PIX_FMT_YUV420P);
    AVFrame* out = av_frame_alloc();
    std::string error;
    // Twice: the second conversion reuses the frame.
    for (int round = 0; round < 2; ++round) {
      ASSERT_TRUE(conversion.convert(px, out, &error)) << error;
      ASSERT_EQ(out->format, AV_PIX_FMT_YUV420P);
      ASSERT_EQ(out->width, w);
      ASSERT_EQ(out->height, h);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          ASSERT_EQ(out->data[0][y * out->linesize[0] + x], px->plane(0).base[y * px->plane(0).bytesPerRow + x])
              << "luma at " << x << "," << y;
      for (int y = 0; y < h / 2; ++y)
        for (int x = 0; x < w / 2; ++x) {
          const uint8_t* pair = px->plane(1).base + y * px->plane(1).bytesPerRow + 2 * x;
          ASSERT_EQ(out->data[1][y * out->linesize[1] + x], pair[0]) << "Cb at " << x << "," << y;
          ASSERT_EQ(out->data[2][y * out->linesize[2] + x], pair[1]) << "Cr at " << x << "," << y;
        }
    }
    av_frame_free(&out);
  }
}

}  // namespace
}  // namespace trovix
