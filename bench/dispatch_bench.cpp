// Serial-queue costs on real threads: queueing items from another thread, a
// run-and-await round trip, and a main-thread-free timer fire path.
#include <benchmark/benchmark.h>

#include <atomic>

#include "Platform/dispatch/SerialQueue.h"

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

}  // namespace
}  // namespace trovix

BENCHMARK_MAIN();
