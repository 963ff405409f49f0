// The screen pacer per frame and per tick, excluding encoding (the writer
// input takes each sample and drops it), and the picture fingerprint of a
// 1080p NV12 frame. Reports heap allocations per call.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "Platform/media/Clocks.h"
#include "Platform/system/Log.h"
#include "ScreenRecorder/core/capture/PictureWatch.h"
#include "ScreenRecorder/core/capture/ScreenBeat.h"
#include "support/AllocationCounter.h"

using namespace trovix;
using trovix::bench::heapAllocations;

namespace {

// A writer input that takes every sample at once, so only the pacer is timed.
class DiscardingInput final : public FrameSink {
 public:
  bool isReadyForMoreMediaData() const override { return true; }
  bool append(const Ref<SampleBuffer>&) override { return true; }
};

// A host clock the benchmark moves.
class SteppedClock final : public TimeSource {
 public:
  int64_t hostNanos() override { return now.load(std::memory_order_relaxed); }
  double absoluteSeconds() override { return double(hostNanos()) / 1e9; }
  double mediaSeconds() override { return double(hostNanos()) / 1e9; }
  std::chrono::system_clock::time_point wallNow() override { return std::chrono::system_clock::now(); }
  void sleepFor(std::chrono::nanoseconds d) override { now += d.count(); }
  std::atomic<int64_t> now{1'000'000'000'000};
};

constexpr int64_t kAnchor = 1'000'000'000'000;

// A 30 fps pacer begun at kAnchor on a stepped clock, writing into a
// discarding input; the previous clock is back when it goes.
struct PacerRig {
  PacerRig() {
    Log::setStderrEnabled(false);
    beat->begin(MediaTime::fromNanos(kAnchor), 30, std::make_shared<DiscardingInput>(), nullptr, nullptr, nullptr,
                nullptr);
  }
  ~PacerRig() {
    beat->cancel();
    Clocks::install(previous);
  }
  PacerRig(const PacerRig&) = delete;
  PacerRig& operator=(const PacerRig&) = delete;

  std::shared_ptr<SteppedClock> clock = std::make_shared<SteppedClock>();
  std::shared_ptr<TimeSource> previous = Clocks::install(clock);
  std::shared_ptr<ScreenBeat> beat = ScreenBeat::create();
};

// Allocations per call once the first warmUpCalls (filling the pool) are past.
benchmark::Counter allocationsPerCall(long atWarmUp, int64_t calls, int64_t warmUpCalls) {
  return benchmark::Counter(double(heapAllocations() - atWarmUp) / double(std::max<int64_t>(1, calls - warmUpCalls)));
}

void BM_PacerFrame(benchmark::State& state) {
  PacerRig rig;
  auto pixels = PixelBuffer::make(1920, 1080, PixelFormat::BGRA);
  auto frame = SampleBuffer::makeVideo(pixels, MediaTime::fromNanos(kAnchor), MediaTime(1, 30));
  int64_t k = 0;
  long before = 0;
  for (auto _ : state) {
    frame->presentationTime = MediaTime::fromNanos(kAnchor) + MediaTime(k, 30);
    rig.clock->now = kAnchor + (k * 1'000'000'000) / 30 + 1'000'000;
    rig.beat->frame(frame);
    if (++k == 8) before = heapAllocations();  // past warm-up of the pool
  }
  state.counters["allocs_per_frame"] = allocationsPerCall(before, k, 8);
}
BENCHMARK(BM_PacerFrame);

void BM_PacerTick(benchmark::State& state) {
  PacerRig rig;
  auto frame = SampleBuffer::makeVideo(PixelBuffer::make(1920, 1080, PixelFormat::BGRA), MediaTime::fromNanos(kAnchor),
                                       MediaTime(1, 30));
  rig.beat->frame(frame);  // a still picture from here on: every tick writes one copy
  int64_t k = 1;
  long before = 0;
  for (auto _ : state) {
    rig.clock->now = kAnchor + ((k + 3) * 1'000'000'000) / 30 + 1'000'000;
    rig.beat->tick();
    if (++k == 9) before = heapAllocations();
  }
  state.counters["allocs_per_tick"] = allocationsPerCall(before, k, 9);
}
BENCHMARK(BM_PacerTick);

void BM_Fingerprint1080pNV12(benchmark::State& state) {
  auto pixels = PixelBuffer::make(1920, 1080, PixelFormat::NV12);
  std::memset(pixels->baseAddress(0), 77, size_t(pixels->bytesPerRow(0)) * 1080);
  const long before = heapAllocations();
  for (auto _ : state) benchmark::DoNotOptimize(PictureWatch::fingerprint(*pixels));
  state.counters["allocs_per_frame"] =
      benchmark::Counter(double(heapAllocations() - before), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_Fingerprint1080pNV12);

}  // namespace

BENCHMARK_MAIN();
