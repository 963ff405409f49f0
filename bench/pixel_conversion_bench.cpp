// The writer's picture conversions (PixelConversion) next to the other
// library's routine for the same job, per 1080p frame:
// - NV12 -> I420 at the same size (camera frames into the HEVC encoder):
//   a plain split of the chroma plane, exact on both sides; PixelConversion
//   uses libyuv for it;
// - NV12 1280x720 -> I420 1920x1080 (a camera of another size): libswscale
//   bicubic against libyuv's bilinear and box filters (not the same picture);
// - BGRA -> I420 (screen frames): libswscale with the BT.709 matrix against
//   libyuv's ARGBToI420, whose matrix is BT.601 (Debian 12's libyuv has no
//   BT.709 RGB -> YUV), for speed only.
#include <benchmark/benchmark.h>
#include <libyuv.h>

#include <cstring>

#include "Platform/media/SampleBuffer.h"
#include "Platform/writer/PixelConversion.h"

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace trovix {
namespace {

Ref<PixelBuffer> picture(int w, int h, uint32_t format) {
  auto px = PixelBuffer::make(w, h, format);
  uint32_t seed = 7;
  for (int p = 0; p < px->planeCount(); ++p) {
    const auto& plane = px->plane(p);
    for (int y = 0; y < plane.height; ++y) {
      uint8_t* row = plane.base + size_t(y) * size_t(plane.bytesPerRow);
      for (int x = 0; x < plane.bytesPerRow; ++x) {
        seed = seed * 1664525u + 1013904223u;
        row[x] = uint8_t((x + y) / 3 + (seed >> 29));
      }
    }
  }
  return px;
}

AVFrame* i420Frame(int w, int h) {
  AVFrame* f = av_frame_alloc();
  f->format = AV_PIX_FMT_YUV420P;
  f->width = w;
  f->height = h;
  av_frame_get_buffer(f, 0);
  return f;
}

void BM_Nv12ToI420_Swscale(benchmark::State& state) {
  // libswscale as PixelConversion set it up before it used libyuv here.
  auto px = picture(1920, 1080, PixelFormat::NV12);
  SwsContext* sws = sws_getContext(1920, 1080, AV_PIX_FMT_NV12, 1920, 1080, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr,
                                   nullptr, nullptr);
  const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
  sws_setColorspaceDetails(sws, bt709, 0, bt709, 0, 0, 1 << 16, 1 << 16);
  AVFrame* out = i420Frame(1920, 1080);
  const uint8_t* src[4] = {px->baseAddress(0), px->baseAddress(1), nullptr, nullptr};
  const int srcStride[4] = {px->bytesPerRow(0), px->bytesPerRow(1), 0, 0};
  for (auto _ : state) benchmark::DoNotOptimize(sws_scale(sws, src, srcStride, 0, 1080, out->data, out->linesize));
  av_frame_free(&out);
  sws_freeContext(sws);
}
BENCHMARK(BM_Nv12ToI420_Swscale)->Unit(benchmark::kMicrosecond);

void BM_Nv12ToI420_Libyuv(benchmark::State& state) {
  auto px = picture(1920, 1080, PixelFormat::NV12);
  AVFrame* out = i420Frame(1920, 1080);
  for (auto _ : state)
    benchmark::DoNotOptimize(libyuv::NV12ToI420(px->baseAddress(0), px->bytesPerRow(0), px->baseAddress(1),
                                                px->bytesPerRow(1), out->data[0], out->linesize[0], out->data[1],
                                                out->linesize[1], out->data[2], out->linesize[2], 1920, 1080));
  av_frame_free(&out);
}
BENCHMARK(BM_Nv12ToI420_Libyuv)->Unit(benchmark::kMicrosecond);

void BM_Nv12ScaledToI420_Swscale(benchmark::State& state) {
  auto px = picture(1280, 720, PixelFormat::NV12);
  PixelConversion conversion(1920, 1080, AV_PIX_FMT_YUV420P);
  AVFrame* out = av_frame_alloc();
  std::string error;
  for (auto _ : state) benchmark::DoNotOptimize(conversion.convert(px, out, &error));
  av_frame_free(&out);
}
BENCHMARK(BM_Nv12ScaledToI420_Swscale)->Unit(benchmark::kMicrosecond);

void BM_Nv12ScaledToI420_Libyuv(benchmark::State& state) {
  auto px = picture(1280, 720, PixelFormat::NV12);
  AVFrame* mid = i420Frame(1280, 720);
  AVFrame* out = i420Frame(1920, 1080);
  const auto filter = libyuv::FilterMode(state.range(0));
  for (auto _ : state) {
    libyuv::NV12ToI420(px->baseAddress(0), px->bytesPerRow(0), px->baseAddress(1), px->bytesPerRow(1), mid->data[0],
                       mid->linesize[0], mid->data[1], mid->linesize[1], mid->data[2], mid->linesize[2], 1280, 720);
    benchmark::DoNotOptimize(libyuv::I420Scale(mid->data[0], mid->linesize[0], mid->data[1], mid->linesize[1],
                                               mid->data[2], mid->linesize[2], 1280, 720, out->data[0],
                                               out->linesize[0], out->data[1], out->linesize[1], out->data[2],
                                               out->linesize[2], 1920, 1080, filter));
  }
  av_frame_free(&mid);
  av_frame_free(&out);
}
BENCHMARK(BM_Nv12ScaledToI420_Libyuv)
    ->ArgName("filter")
    ->Arg(libyuv::kFilterBilinear)
    ->Arg(libyuv::kFilterBox)
    ->Unit(benchmark::kMicrosecond);

void BM_BgraToI420Bt709_Swscale(benchmark::State& state) {
  auto px = picture(1920, 1080, PixelFormat::BGRA);
  PixelConversion conversion(1920, 1080, AV_PIX_FMT_YUV420P);
  AVFrame* out = av_frame_alloc();
  std::string error;
  for (auto _ : state) benchmark::DoNotOptimize(conversion.convert(px, out, &error));
  av_frame_free(&out);
}
BENCHMARK(BM_BgraToI420Bt709_Swscale)->Unit(benchmark::kMicrosecond);

void BM_BgraToI420Bt601_Libyuv(benchmark::State& state) {
  auto px = picture(1920, 1080, PixelFormat::BGRA);
  AVFrame* out = i420Frame(1920, 1080);
  for (auto _ : state)
    benchmark::DoNotOptimize(libyuv::ARGBToI420(px->baseAddress(0), px->bytesPerRow(0), out->data[0], out->linesize[0],
                                                out->data[1], out->linesize[1], out->data[2], out->linesize[2], 1920,
                                                1080));
  av_frame_free(&out);
}
BENCHMARK(BM_BgraToI420Bt601_Libyuv)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace trovix

BENCHMARK_MAIN();
