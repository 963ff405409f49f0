// The audio capture path per buffer: channel extraction, gain and level for
// 480-frame (10 ms) buffers, against a plain memcpy of the same input bytes.
// Reports nanoseconds and heap allocations per buffer, and the ratio of the
// path to memcpy at 8 channels (goal: within 3×, no allocation).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "ScreenRecorder/core/capture/AudioGain.h"
#include "ScreenRecorder/core/capture/ChannelExtraction.h"
#include "support/AllocationCounter.h"

using namespace trovix;
using trovix::bench::heapAllocations;

namespace {

constexpr int kFrames = 480;

Ref<SampleBuffer> input(int channels) {
  auto b = SampleBuffer::makeAudio(AudioFormat::float32(48000, uint32_t(channels)), kFrames,
                                   MediaTime::fromNanos(1'000'000'000));
  float* p = b->samples<float>();
  for (int i = 0; i < kFrames * channels; ++i) p[i] = 0.25f * float((i * 7919) % 2000 - 1000) / 1000.0f;
  return b;
}

void BM_AudioPath(benchmark::State& state) {
  const int channels = int(state.range(0));
  auto in = input(channels);
  // Warm the sample-buffer pool and the format cache.
  for (int i = 0; i < 16; ++i) benchmark::DoNotOptimize(extractMonoChannel(channels / 2, channels, *in, 48000));
  const long before = heapAllocations();
  float levels = 0;
  for (auto _ : state) {
    auto mono = extractMonoChannel(channels / 2, channels, *in, 48000);
    auto r = applyGain(mono, -3.0, 0.891);
    levels += r.level;
    benchmark::DoNotOptimize(r.buffer->data());
  }
  benchmark::DoNotOptimize(levels);
  state.counters["allocs_per_buffer"] =
      benchmark::Counter(double(heapAllocations() - before), benchmark::Counter::kAvgIterations);
  state.SetBytesProcessed(int64_t(state.iterations()) * kFrames * channels * 4);
}
BENCHMARK(BM_AudioPath)->Arg(2)->Arg(8)->Arg(32);

void BM_Memcpy(benchmark::State& state) {
  const int channels = int(state.range(0));
  auto in = input(channels);
  std::vector<uint8_t> out(in->dataSize());
  for (auto _ : state) {
    std::memcpy(out.data(), in->data(), in->dataSize());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kFrames * channels * 4);
}
BENCHMARK(BM_Memcpy)->Arg(2)->Arg(8)->Arg(32);

// Prints the usual table, then the path-to-memcpy ratio per channel count.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // Single runs, or the mean of repetitions when only aggregates are shown.
    for (const auto& r : runs)
      if (r.iterations > 0 && (r.run_type == Run::RT_Iteration || r.aggregate_name == "mean"))
        perIteration_[r.run_name.str()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const char* ch : {"2", "8", "32"}) {
      auto a = perIteration_.find(std::string("BM_AudioPath/") + ch);
      auto m = perIteration_.find(std::string("BM_Memcpy/") + ch);
      if (a != perIteration_.end() && m != perIteration_.end() && m->second > 0)
        std::printf("audio path / memcpy at %s channels: %.2fx\n", ch, a->second / m->second);
    }
  }

 private:
  std::map<std::string, double> perIteration_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
