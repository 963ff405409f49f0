// The relay on real threads: its two sides at once, with the main thread
// reading its counters, and on simulated devices running in real time while it
// is stopped and destroyed. Meant for the ThreadSanitizer build as well.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QThread>
#include <atomic>
#include <thread>

#include "../../../bench/support/AllocationCounter.h"
#include "Platform/dispatch/VirtualTimeExecutor.h"
#include "ScreenRecorder/audio_routing/RelayTestSupport.h"
#include "ScreenRecorder/audio_routing/SystemAudioRelay.h"

using namespace trovix;
using namespace trovix::relaytest;

namespace {

// The relay's callbacks, counted: allocations made by this thread inside them.
struct CountedSide {
  long allocations = 0;
  int64_t cycles = 0;
};

TEST(RelayThreads, BothSidesRunTogetherWithoutAllocatingAndPlayTheInputInOrder) {
  TempSettings settings;
  ASSERT_FALSE(VirtualTimeExecutor::installed());
  auto sim = SimPlatform::make(relayCatalogue(64, 64));
  auto relay = std::make_unique<SystemAudioRelay>(sim->backends()->audio, sim->audioObjectID(kCompanion),
                                                  sim->audioObjectID(kPhones), false);
  constexpr int64_t kCycles = 20000;
  constexpr int kFrames = 64;
  std::atomic<bool> outputDone{false};
  CountedSide input, output;
  int64_t outOfOrder = 0, played = 0;

  // Every buffer is made before the threads start.
  std::thread source([&] {
    std::vector<float> buffer(kFrames * 2);
    AudioBufferList list;
    list.numberBuffers = 1;
    list.buffers[0] = {2, uint32_t(buffer.size() * sizeof(float)), buffer.data()};
    int64_t n = 0;
    for (int64_t c = 0; c < kCycles && !outputDone.load(); ++c) {
      for (int i = 0; i < kFrames; ++i, ++n) {
        buffer[size_t(2 * i)] = float(n % kRampPeriod + 1);
        buffer[size_t(2 * i + 1)] = -float(n % kRampPeriod + 1);
      }
      const long before = bench::heapAllocationsOnThisThread();
      SystemAudioRelay::sourceCallback(0, {}, list, list, relay.get());
      input.allocations += bench::heapAllocationsOnThisThread() - before;
      ++input.cycles;
      // Keep the ring from overrunning: the other side decides the pace.
      while (relay->telemetry().fillNow > 4096 && !outputDone.load()) std::this_thread::yield();
    }
  });
  std::thread sink([&] {
    std::vector<float> buffer(kFrames * 2);
    AudioBufferList in, list;
    list.numberBuffers = 1;
    list.buffers[0] = {2, uint32_t(buffer.size() * sizeof(float)), buffer.data()};
    float last = 0;
    for (int64_t c = 0; c < kCycles; ++c) {
      const long before = bench::heapAllocationsOnThisThread();
      SystemAudioRelay::outputCallback(0, {}, in, list, relay.get());
      output.allocations += bench::heapAllocationsOnThisThread() - before;
      ++output.cycles;
      for (int i = 0; i < kFrames; ++i) {
        const float v = buffer[size_t(2 * i)];
        if (v == 0) continue;
        ++played;
        if (buffer[size_t(2 * i + 1)] != -v || (last != 0 && v < last && v > 1)) ++outOfOrder;
        last = v;
      }
      if (c % 64 == 0) std::this_thread::yield();
    }
    outputDone.store(true);
  });
  // The main thread reads the counters meanwhile, as the watchdog does.
  int64_t reads = 0;
  while (!outputDone.load()) {
    const auto counts = relay->ioCounts();
    const auto t = relay->telemetry();
    EXPECT_LE(t.framesOut, t.framesIn);
    EXPECT_GE(counts.source, 0);
    ++reads;
    QThread::usleep(100);
  }
  source.join();
  sink.join();

  if (bench::kCountsAllocations) {  // not under ThreadSanitizer
    EXPECT_EQ(input.allocations, 0);
    EXPECT_EQ(output.allocations, 0);
  }
  EXPECT_EQ(outOfOrder, 0);
  const auto t = relay->telemetry();
  EXPECT_EQ(t.framesOut, played - t.repeats);
  EXPECT_EQ(relay->ioCounts().output, kCycles);
  EXPECT_GT(reads, 0);
}

TEST(RelayThreads, StoppingAndDestroyingOnTheMainThreadWhileDevicesRun) {
  TempSettings settings;
  ASSERT_FALSE(VirtualTimeExecutor::installed());
  auto sim = SimPlatform::make(relayCatalogue(64, 64));
  sim->setSystemPlayback(SimChannelSignal::tone(440, 0.5));
  for (int round = 0; round < 3; ++round) {
    auto relay = std::make_unique<SystemAudioRelay>(sim->backends()->audio, sim->audioObjectID(kCompanion),
                                                    sim->audioObjectID(kPhones), round == 1);
    ASSERT_TRUE(relay->start());
    // Wait (generously) until both devices' threads have run the relay a while.
    QElapsedTimer clock;
    clock.start();
    while ((relay->ioCounts().source < 200 || relay->ioCounts().output < 200) && clock.elapsed() < 30000) {
      QThread::msleep(1);
    }
    const auto counts = relay->ioCounts();
    EXPECT_GE(counts.source, 200);
    EXPECT_GE(counts.output, 200);
    if (round == 2) {
      relay.reset();  // the destructor stops the procs before the ring goes
    } else {
      relay->stop();
      const auto after = relay->ioCounts();
      QThread::msleep(20);
      EXPECT_EQ(relay->ioCounts().source, after.source);
      EXPECT_EQ(relay->ioCounts().output, after.output);
      EXPECT_GT(relay->telemetry().framesOut, 0);
    }
  }
}

}  // namespace
