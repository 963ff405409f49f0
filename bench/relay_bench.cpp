// The computer-audio relay: nanoseconds per consume / produce call at 64, 512
// and 4096 frames while another thread reads the telemetry (median, p99.9,
// max), and the monitoring latency of a scheduled run on drifting clocks.
#include <benchmark/benchmark.h>

#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "Platform/sim/SimPlatform.h"
#include "Platform/system/Defaults.h"
#include "ScreenRecorder/audio_routing/SystemAudioRelay.h"
#include "support/AllocationCounter.h"

using namespace trovix;

namespace {

SimCatalogue catalogue(uint32_t source, uint32_t output) {
  auto c = SimCatalogue::empty();
  auto companion = SimCatalogue::companionDevice();
  companion.bufferFrameSize = source;
  auto out = SimCatalogue::builtInOutput();
  out.bufferFrameSize = output;
  c.audioDevices = {companion, out};
  c.defaultOutputUID = SimIDs::kBuiltInOutputUID;
  return c;
}

struct Rig {
  QTemporaryDir dir;
  std::shared_ptr<SimPlatform> sim;
  std::unique_ptr<SystemAudioRelay> relay;
  Rig(uint32_t source, uint32_t output, bool lowLatency = false) {
    Defaults::useFile(dir.filePath("settings.json"));
    sim = SimPlatform::make(catalogue(source, output));
    relay = std::make_unique<SystemAudioRelay>(sim->backends()->audio, sim->audioObjectID(SimIDs::kCompanionUID),
                                               sim->audioObjectID(SimIDs::kBuiltInOutputUID), lowLatency);
  }
};

struct Lists {
  std::vector<float> data;
  AudioBufferList list;
  explicit Lists(int frames) : data(size_t(frames) * 2, 0.25f) {
    list.numberBuffers = 1;
    list.buffers[0] = {2, uint32_t(data.size() * sizeof(float)), data.data()};
  }
};

void report(benchmark::State& state, std::vector<int64_t>& ns, long allocations) {
  std::sort(ns.begin(), ns.end());
  if (ns.empty()) return;
  state.counters["median_ns"] = double(ns[ns.size() / 2]);
  state.counters["p99.9_ns"] = double(ns[std::min(ns.size() - 1, ns.size() * 999 / 1000)]);
  state.counters["max_ns"] = double(ns.back());
  state.counters["allocs"] = double(allocations);
}

// One side timed per call, the other side run untimed to keep the fill steady,
// and a reader thread taking telemetry snapshots all along.
void BM_RelayCall(benchmark::State& state, bool timeProduce) {
  const int frames = int(state.range(0));
  Rig rig{uint32_t(frames), uint32_t(frames)};
  Lists in(frames), out(frames);
  for (int i = 0; i < 4; ++i) rig.relay->consume(in.list);
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done.load(std::memory_order_relaxed)) benchmark::DoNotOptimize(rig.relay->ioCounts());
  });
  std::vector<int64_t> ns;
  ns.reserve(1 << 20);
  long allocations = 0;
  for (auto _ : state) {
    const long before = bench::heapAllocationsOnThisThread();
    const auto t0 = std::chrono::steady_clock::now();
    if (timeProduce) {
      rig.relay->produce(out.list);
    } else {
      rig.relay->consume(in.list);
    }
    const auto t1 = std::chrono::steady_clock::now();
    allocations += bench::heapAllocationsOnThisThread() - before;
    if (ns.size() < ns.capacity()) ns.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count());
    if (timeProduce) {
      rig.relay->consume(in.list);
    } else {
      rig.relay->produce(out.list);
    }
  }
  done.store(true);
  reader.join();
  report(state, ns, allocations);
}

void BM_Consume(benchmark::State& state) { BM_RelayCall(state, false); }
void BM_Produce(benchmark::State& state) { BM_RelayCall(state, true); }
BENCHMARK(BM_Consume)->Arg(64)->Arg(512)->Arg(4096);
BENCHMARK(BM_Produce)->Arg(64)->Arg(512)->Arg(4096);

// Latency from a frame entering the ring to it leaving the listening device:
// the frames ahead of it in the ring plus the output buffer. Both devices run
// on their own clocks for 120 s of scheduled cycles; every output cycle's
// first frame is measured after the first 10 s.
void BM_MonitoringLatency(benchmark::State& state) {
  const auto source = uint32_t(state.range(0)), output = uint32_t(state.range(1));
  const bool lowLatency = state.range(2) != 0;
  const double companionPPM = double(state.range(3)), outputPPM = double(state.range(4));
  const double outputStart = double(state.range(5)) / 1000;  // the listening device starts late
  double meanMs = 0, maxMs = 0, soonMs = 0, targetMs = 0, edgeMs = 0;
  int64_t underruns = 0, reprimes = 0;
  for (auto _ : state) {
    Rig rig(source, output, lowLatency);
    const uint32_t s = rig.relay->sourceBufferFrames();
    Lists in{int(s)}, out{int(output)};
    const double rate = 48000;
    const double sourcePeriod = s / (rate * (1 + companionPPM / 1e6));
    const double outputPeriod = output / (rate * (1 + outputPPM / 1e6));
    double tIn = 0, tOut = 0.0001 + outputStart, sum = 0;
    int64_t n = 0;
    double worst = 0;
    soonMs = 0;
    while (tOut < 120 + outputStart) {
      if (tIn <= tOut) {
        rig.relay->consume(in.list);
        tIn += sourcePeriod;
      } else {
        const auto before = rig.relay->telemetry();
        rig.relay->produce(out.list);
        const double ms = double(before.fillNow + output) / rate * 1000;
        if (soonMs == 0 && tOut > outputStart + 2) soonMs = ms;
        if (tOut > outputStart + 10) {  // after settling
          sum += ms;
          worst = std::max(worst, ms);
          ++n;
        }
        tOut += outputPeriod;
      }
    }
    const auto t = rig.relay->telemetry();
    meanMs = n ? sum / double(n) : 0;
    maxMs = worst;
    underruns = t.underruns;
    reprimes = t.reprimes;
    // What the relay's own definitions give: the fill held at the target, and
    // the most the band lets the input side see before it drops a frame, with
    // one input cycle on top (the output side's view).
    const int64_t target = t.targetFrames, margin = target > 1023 ? target / 4 : 256;
    targetMs = double(target + output) / rate * 1000;
    edgeMs = double(target + margin + s + output) / rate * 1000;
  }
  state.counters["mean_ms"] = meanMs;
  state.counters["max_ms"] = maxMs;
  state.counters["at_target_ms"] = targetMs;
  state.counters["band_edge_ms"] = edgeMs;
  state.counters["ms_2s_in"] = soonMs;
  state.counters["underruns"] = double(underruns);
  state.counters["primes"] = double(reprimes);
}
// (companion frames, output frames, low latency, companion ppm, output ppm,
// ms the listening device starts late): the simulated defaults (512/512), the
// sound server's (480/480), 256-frame buffers, and low latency on 512-, 480-
// and 64-frame outputs; same clocks, a faster companion, a slower one; and a
// listening device that starts 1.2 s after the companion.
BENCHMARK(BM_MonitoringLatency)
    ->ArgsProduct({{512, 480}, {512, 480}, {0}, {0}, {0}, {0}})
    ->ArgsProduct({{512, 480, 256}, {512, 480, 256}, {0}, {200}, {-150}, {0}})
    ->ArgsProduct({{512, 480, 256}, {512, 480, 256}, {0}, {-150}, {200}, {0}})
    ->Args({480, 480, 0, 200, -150, 1200})
    ->Args({512, 512, 1, 0, 0, 0})
    ->Args({512, 512, 1, 200, -150, 0})
    ->Args({480, 480, 1, 0, 0, 0})
    ->Args({480, 480, 1, 200, -150, 0})
    ->Args({512, 64, 1, 0, 0, 0})
    ->Args({512, 64, 1, 200, -150, 0})
    ->Args({512, 64, 1, -150, 200, 0})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
