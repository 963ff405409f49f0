// One health-watchdog tick's decisions with the relay, the two audio inputs
// and five recorded cameras (picture check and frame-loss window), on the
// main thread. Reports the time per tick and the allocations per tick at the
// start and after an hour of ticks (1800 at 2 s): the same figure means no
// growth.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "Platform/media/MediaTime.h"
#include "ScreenRecorder/core/capture/PictureWatch.h"
#include "ScreenRecorder/monitoring/FrameLossWindow.h"
#include "ScreenRecorder/monitoring/InputStallWatch.h"
#include "ScreenRecorder/monitoring/RelayStallWatch.h"
#include "support/AllocationCounter.h"

namespace trovix {
namespace {

constexpr int kCameras = 5;

struct TickState {
  InputStallWatch mic, daw;
  RelayStallWatch relay;
  std::vector<PictureWatch> pictures = std::vector<PictureWatch>(kCameras);
  FrameLossWindow frameLoss;
  std::vector<FrameLossWindow::Total> totals;
  std::vector<std::string> labels;
  int64_t tick = 0;

  TickState() {
    labels.push_back("the screen");
    for (int i = 0; i < kCameras; ++i) labels.push_back("webcam " + std::to_string(i + 1) + " (Camera " + std::to_string(i) + ")");
    for (auto& p : pictures) p.begin(MediaTime::fromNanos(0));
  }

  void run() {
    ++tick;
    const auto relayDecision = relay.check(RelayIOCounters{tick * 100, tick * 100, false}, true);
    benchmark::DoNotOptimize(relayDecision);
    benchmark::DoNotOptimize(mic.check({true, 0.01, uint64_t(tick), true}));
    benchmark::DoNotOptimize(daw.check({true, 0.01, uint64_t(tick), true}));
    const auto now = MediaTime::fromNanos(tick * 2'000'000'000);
    for (auto& p : pictures) benchmark::DoNotOptimize(p.stall(now));
    // The frame-loss totals, reused from tick to tick (a few frames lost, but
    // never enough to report, so the window keeps collecting).
    totals.resize(labels.size());
    for (size_t i = 0; i < labels.size(); ++i) {
      totals[i].label = labels[i];
      totals[i].total = i == 0 && tick % 5 == 0 ? tick / 5 : totals[i].total;
    }
    benchmark::DoNotOptimize(frameLoss.sample(totals));
  }
};

void BM_HealthTick(benchmark::State& state) {
  TickState s;
  for (auto _ : state) s.run();
}
BENCHMARK(BM_HealthTick);

void BM_HealthTickAllocationsOverAnHour(benchmark::State& state) {
  for (auto _ : state) {
    TickState s;
    for (int i = 0; i < 10; ++i) s.run();  // warm up: every buffer has its size
    const long a0 = bench::heapAllocations();
    for (int i = 0; i < 100; ++i) s.run();
    const long first = bench::heapAllocations() - a0;
    for (int i = 0; i < 1600; ++i) s.run();
    const long a1 = bench::heapAllocations();
    for (int i = 0; i < 100; ++i) s.run();
    const long last = bench::heapAllocations() - a1;
    state.counters["allocs_per_tick_first_100"] = double(first) / 100;
    state.counters["allocs_per_tick_last_100"] = double(last) / 100;
  }
}
BENCHMARK(BM_HealthTickAllocationsOverAnHour)->Iterations(1);

}  // namespace
}  // namespace trovix

BENCHMARK_MAIN();
