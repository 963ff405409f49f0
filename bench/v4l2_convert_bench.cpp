// CPU per camera frame on the V4L2 path: a 1080p Motion-JPEG frame decoded
// into the writer's NV12, and a 1080p YUYV frame converted into it, with heap
// allocations per frame (operator new; FFmpeg's own av_malloc is not counted,
// its frame pool makes it steady). Goal: under 3 ms per 1080p frame on one core.
#include <benchmark/benchmark.h>
#include <linux/videodev2.h>

#include <vector>

#include <libyuv/convert_from_argb.h>

#include "Platform/linux/v4l2/V4l2FrameConverter.h"
#include "Platform/sim/SimPattern.h"
#include "support/AllocationCounter.h"
#include "support/MjpegEncoder.h"

namespace {

using namespace trovix;
constexpr int kW = 1920, kH = 1080;

Ref<PixelBuffer> picture() {
  auto px = PixelBuffer::make(kW, kH, PixelFormat::BGRA);
  SimPattern::draw(*px, 1234, 7, false);
  return px;
}

// A camera-like Motion-JPEG frame: full-range 4:2:2.
std::vector<uint8_t> jpegFrame() { return bench::MjpegEncoder(kW, kH, 4).encode(*picture()); }

std::vector<uint8_t> yuyvFrame() {
  auto px = picture();
  std::vector<uint8_t> out(size_t(kW) * kH * 2);
  libyuv::ARGBToYUY2(px->baseAddress(), px->bytesPerRow(), out.data(), kW * 2, kW, kH);
  return out;
}

void run(benchmark::State& state, uint32_t fourcc, const std::vector<uint8_t>& frame, uint32_t bytesPerLine,
         uint32_t outFormat) {
  V4l2FrameConverter converter;
  // Warm up: the first frame of a size sets up the decoder and the pool.
  for (int i = 0; i < 3; ++i) converter.convert(fourcc, kW, kH, bytesPerLine, frame.data(), frame.size(), outFormat);
  const long before = bench::heapAllocations();
  int64_t frames = 0;
  for (auto _ : state) {
    auto px = converter.convert(fourcc, kW, kH, bytesPerLine, frame.data(), frame.size(), outFormat);
    benchmark::DoNotOptimize(px.get());
    ++frames;
  }
  state.counters["allocs_per_frame"] = double(bench::heapAllocations() - before) / double(std::max<int64_t>(frames, 1));
  state.counters["failures"] = double(converter.failures());
}

void BM_MjpegDecode1080pToNV12(benchmark::State& state) {
  static const auto frame = jpegFrame();
  run(state, V4L2_PIX_FMT_MJPEG, frame, 0, PixelFormat::NV12);
}
void BM_Yuyv1080pToNV12(benchmark::State& state) {
  static const auto frame = yuyvFrame();
  run(state, V4L2_PIX_FMT_YUYV, frame, kW * 2, PixelFormat::NV12);
}
void BM_Yuyv1080pToBGRA(benchmark::State& state) {
  static const auto frame = yuyvFrame();
  run(state, V4L2_PIX_FMT_YUYV, frame, kW * 2, PixelFormat::BGRA);
}

BENCHMARK(BM_MjpegDecode1080pToNV12)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_Yuyv1080pToNV12)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_Yuyv1080pToBGRA)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
