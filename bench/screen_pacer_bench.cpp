// The screen pacer per frame and per tick, excluding encoding (the writer
// input takes each sample and drops it), and the picture fingerprint of a
// 1080p NV12 frame. Reports heap allocations per call.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "Platform/media/Clocks.h"
#include "Platform/system/Log.h"
#include "ScreenRecorder/core/capture/PictureWatch.h"
#include "ScreenRecorder/core/capture/ScreenBeat.h"

namespace {
std::atomic<long> heapAllocations{0};
}  // namespace

void* operator new(std::size_t n) {
  heapAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

using namespace trovix;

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

void BM_PacerFrame(benchmark::State& state) {
  auto clock = std::make_shared<SteppedClock>();
  auto previous = Clocks::install(clock);
  Log::setStderrEnabled(false);
  auto beat = ScreenBeat::create();
  beat->begin(MediaTime::fromNanos(kAnchor), 30, std::make_shared<DiscardingInput>(), nullptr, nullptr, nullptr,
              nullptr);
  auto pixels = PixelBuffer::make(1920, 1080, PixelFormat::BGRA);
  auto frame = SampleBuffer::makeVideo(pixels, MediaTime::fromNanos(kAnchor), MediaTime(1, 30));
  int64_t k = 0;
  long before = 0;
  for (auto _ : state) {
    frame->presentationTime = MediaTime::fromNanos(kAnchor) + MediaTime(k, 30);
    clock->now = kAnchor + (k * 1'000'000'000) / 30 + 1'000'000;
    beat->frame(frame);
    if (++k == 8) before = heapAllocations.load();  // past warm-up of the pool
  }
  state.counters["allocs_per_frame"] =
      benchmark::Counter(double(heapAllocations.load() - before) / double(std::max<int64_t>(1, k - 8)));
  beat->cancel();
  Clocks::install(previous);
}
BENCHMARK(BM_PacerFrame);

void BM_PacerTick(benchmark::State& state) {
  auto clock = std::make_shared<SteppedClock>();
  auto previous = Clocks::install(clock);
  Log::setStderrEnabled(false);
  auto beat = ScreenBeat::create();
  beat->begin(MediaTime::fromNanos(kAnchor), 30, std::make_shared<DiscardingInput>(), nullptr, nullptr, nullptr,
              nullptr);
  auto frame = SampleBuffer::makeVideo(PixelBuffer::make(1920, 1080, PixelFormat::BGRA), MediaTime::fromNanos(kAnchor),
                                       MediaTime(1, 30));
  beat->frame(frame);  // a still picture from here on: every tick writes one copy
  int64_t k = 1;
  long before = 0;
  for (auto _ : state) {
    clock->now = kAnchor + ((k + 3) * 1'000'000'000) / 30 + 1'000'000;
    beat->tick();
    if (++k == 9) before = heapAllocations.load();
  }
  state.counters["allocs_per_tick"] =
      benchmark::Counter(double(heapAllocations.load() - before) / double(std::max<int64_t>(1, k - 9)));
  beat->cancel();
  Clocks::install(previous);
}
BENCHMARK(BM_PacerTick);

void BM_Fingerprint1080pNV12(benchmark::State& state) {
  auto pixels = PixelBuffer::make(1920, 1080, PixelFormat::NV12);
  std::memset(pixels->baseAddress(0), 77, size_t(pixels->bytesPerRow(0)) * 1080);
  const long before = heapAllocations.load();
  for (auto _ : state) benchmark::DoNotOptimize(PictureWatch::fingerprint(*pixels));
  state.counters["allocs_per_frame"] =
      benchmark::Counter(double(heapAllocations.load() - before), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_Fingerprint1080pNV12);

}  // namespace

BENCHMARK_MAIN();
