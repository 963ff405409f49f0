// Serial-queue costs on real threads: queueing items from another thread, a
// run-and-await round trip, and a main-thread-free timer fire path (a
// repeating queue timer: process CPU and heap allocations per fire).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <ctime>

#include "Platform/dispatch/SerialQueue.h"
#include "support/AllocationCounter.h"

namespace trovix {
namespace {

void BM_AsyncThenDrain(benchmark::State& state) {
  auto q = SerialQueue::create("bench.async");
  std::atomic<int64_t> ran{0};
  const int64_t batch = state.range(0);
  for (auto _ : state) {
    for (int64_t i = 0; i < batch; ++i) q->async([&ran] { ran.fetch_add(1, std::memory_order_relaxed); });
    q->drain();
  }
  state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_AsyncThenDrain)->Arg(1)->Arg(64)->Arg(1024);

void BM_SyncRoundTrip(benchmark::State& state) {
  auto q = SerialQueue::create("bench.sync");
  int v = 0;
  for (auto _ : state) benchmark::DoNotOptimize(q->sync([&] { return ++v; }));
}
BENCHMARK(BM_SyncRoundTrip);

// Items with a capture of three pointers (a typical frame hand-off).
void BM_AsyncWithCapture(benchmark::State& state) {
  auto q = SerialQueue::create("bench.capture");
  std::atomic<int64_t> sum{0};
  int64_t a = 1, b = 2, c = 3;
  for (auto _ : state) {
    for (int i = 0; i < 256; ++i)
      q->async([&sum, pa = &a, pb = &b, pc = &c] { sum.fetch_add(*pa + *pb + *pc, std::memory_order_relaxed); });
    q->drain();
  }
  state.SetItemsProcessed(state.iterations() * 256);
}
BENCHMARK(BM_AsyncWithCapture);

double processCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// A queue timer repeating every `interval` µs, its handler on a serial queue:
// one iteration is one fire (the benchmark thread sleeps on the fire count).
// Counters: CPU of the whole process (timer thread, queue thread, this one)
// and heap allocations per fire, the latter expected to be 0.
void BM_RepeatingTimerFire(benchmark::State& state) {
  using namespace std::chrono;
  auto q = SerialQueue::create("bench.timer");
  std::atomic<int64_t> fires{0};
  auto timer = QueueTimer::start(q, microseconds(state.range(0)), microseconds(state.range(0)), nanoseconds(0), [&fires] {
    fires.fetch_add(1, std::memory_order_release);
    fires.notify_one();
  });
  auto waitForFire = [&](int64_t seen) {
    int64_t now = fires.load(std::memory_order_acquire);
    while (now == seen) {
      fires.wait(now, std::memory_order_acquire);
      now = fires.load(std::memory_order_acquire);
    }
    return now;
  };
  int64_t seen = waitForFire(0);
  for (int i = 0; i < 10; ++i) seen = waitForFire(seen);  // warm up
  const int64_t firstFire = seen;
  const long allocationsBefore = bench::heapAllocations();
  const double cpuBefore = processCpuSeconds();
  for (auto _ : state) seen = waitForFire(seen);
  const double firesSeen = double(seen - firstFire);
  state.counters["process_cpu_us_per_fire"] = benchmark::Counter((processCpuSeconds() - cpuBefore) * 1e6 / firesSeen);
  state.counters["allocs_per_fire"] = benchmark::Counter(double(bench::heapAllocations() - allocationsBefore) / firesSeen);
  timer->cancel();
}
BENCHMARK(BM_RepeatingTimerFire)->ArgName("interval_us")->Arg(1000)->Arg(10000)->Iterations(300)->UseRealTime();

}  // namespace
}  // namespace trovix

BENCHMARK_MAIN();
