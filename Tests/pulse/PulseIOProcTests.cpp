#include <gtest/gtest.h>

#include <sched.h>

#include <array>
#include <cmath>
#include <mutex>
#include <thread>

#include "Platform/linux/LinuxParts.h"
#include "pulse/PulseTestSupport.h"

namespace trovix::testing {
namespace {

class PulseIOProcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TROVIX_REQUIRE_PULSE();
    std::string why;
    parts_ = makePulseBackend(std::make_shared<DeviceNotifications>(), &why);
    ASSERT_TRUE(parts_.hardware) << why;
  }
  AudioHardware& hw() { return *parts_.hardware; }
  AudioObjectID device(const std::string& uid) {
    for (auto id : hw().devices())
      if (hw().deviceUID(id) == uid) return id;
    ADD_FAILURE() << "no device " << uid;
    return AudioHardware::kUnknownObject;
  }
  PulseParts parts_;
};

// A minimal relay: the companion's proc plays a tone into the companion and
// puts what the companion's input carries into a ring; the listening device's
// proc plays the ring. Lock-free single producer, single consumer.
struct Relay {
  static constexpr size_t kRing = 48000 * 2;
  std::array<float, kRing> ring{};
  std::atomic<size_t> written{0}, read{0};
  double phase = 0;
  bool playing = false;  // the listener's thread only
  std::atomic<int> companionCycles{0}, listenerCycles{0};
  std::atomic<bool> onMainThread{false};
  std::atomic<bool> afterDestroy{false};
  std::atomic<int> cyclesAfterDestroy{0};
  std::thread::id mainThread = std::this_thread::get_id();

  static void companion(AudioObjectID, const AudioTimeStamp&, const AudioBufferList& in, AudioBufferList& out,
                        void* data) {
    auto& r = *static_cast<Relay*>(data);
    r.check();
    ++r.companionCycles;
    if (out.numberBuffers == 1) {
      auto& b = out.buffers[0];
      float* s = static_cast<float*>(b.data);
      const size_t frames = b.dataByteSize / sizeof(float) / b.numberChannels;
      for (size_t f = 0; f < frames; ++f) {
        const float v = float(0.5 * std::sin(r.phase));
        r.phase += 2 * M_PI * 1000.0 / 48000.0;
        for (uint32_t c = 0; c < b.numberChannels; ++c) s[f * b.numberChannels + c] = v;
      }
    }
    if (in.numberBuffers == 1) {
      const auto& b = in.buffers[0];
      const float* s = static_cast<const float*>(b.data);
      const size_t samples = b.dataByteSize / sizeof(float);
      size_t w = r.written.load();
      for (size_t i = 0; i < samples && w - r.read.load() < kRing; ++i, ++w) r.ring[w % kRing] = s[i];
      r.written.store(w);
    }
  }

  // Plays the companion's (stereo) input on channels 0 and 1.
  static void listener(AudioObjectID, const AudioTimeStamp&, const AudioBufferList&, AudioBufferList& out,
                       void* data) {
    auto& r = *static_cast<Relay*>(data);
    r.check();
    ++r.listenerCycles;
    if (out.numberBuffers != 1) return;
    auto& b = out.buffers[0];
    float* s = static_cast<float*>(b.data);
    const size_t frames = b.dataByteSize / sizeof(float) / b.numberChannels;
    size_t rd = r.read.load();
    // Starts once 100 ms are buffered, to ride out the jitter of a busy machine.
    if (!r.playing && r.written.load() - rd < 9600) return;
    r.playing = true;
    for (size_t f = 0; f < frames && r.written.load() - rd >= 2; ++f, rd += 2) {
      s[f * b.numberChannels] = r.ring[rd % kRing];
      s[f * b.numberChannels + 1] = r.ring[(rd + 1) % kRing];
    }
    r.read.store(rd);
  }

  void check() {
    if (std::this_thread::get_id() == mainThread) onMainThread = true;
    if (afterDestroy) ++cyclesAfterDestroy;
  }
};

TEST_F(PulseIOProcTest, AToneIntoTheCompanionComesOutOfTheListeningSinksMonitor) {
  const auto companion = device("TrovixAudioDevice");
  const auto listening = device("Trovix8");
  auto relay = std::make_unique<Relay>();
  auto inProc = hw().createIOProc(companion, &Relay::companion, relay.get());
  auto outProc = hw().createIOProc(listening, &Relay::listener, relay.get());
  ASSERT_TRUE(inProc && outProc);

  // What the listening sink plays, recorded from its monitor (declared
  // before the session so that it outlives it, should a check end the test
  // early).
  std::mutex mutex;
  std::vector<float> heard;  // 8 channels, from the first frame with sound
  auto& capture = *parts_.capture;
  auto session = capture.makeSession();
  PlatformError error;
  auto input = capture.makeDeviceInput(capture.deviceWithUniqueID("Trovix8"), &error);
  ASSERT_TRUE(input) << error.description;
  auto output = capture.makeAudioDataOutput();
  output->setAudioSettings(AudioFormat::float32(48000, 8));
  const auto monitorQueue = SerialQueue::create("test.relay.monitor");
  output->setSampleBufferDelegate(
      [&](CaptureOutput&, const Ref<SampleBuffer>& b) {
        std::lock_guard lock(mutex);
        const float* s = b->samples<float>();
        for (int64_t f = 0; f < b->numSamples; ++f)
          if (!heard.empty() || std::abs(s[f * 8]) > 0.01f) heard.insert(heard.end(), s + f * 8, s + f * 8 + 8);
      },
      monitorQueue);
  session->addInput(input);
  session->addOutput(output);
  session->startRunning();

  ASSERT_TRUE(hw().startIOProc(companion, *inProc));
  ASSERT_TRUE(hw().startIOProc(listening, *outProc));
  // A fresh null sink's monitor may start late: wait for a second of tone.
  ASSERT_TRUE(waitUntil([&] {
    std::lock_guard lock(mutex);
    return heard.size() >= 48000 * 8;
  }, 30000));
  EXPECT_TRUE(hw().stopIOProc(companion, *inProc));
  EXPECT_TRUE(hw().destroyIOProc(companion, *inProc));
  EXPECT_TRUE(hw().destroyIOProc(listening, *outProc));
  relay->afterDestroy = true;
  session->stopRunning();
  monitorQueue->drain();  // buffers made before the stop may still be on their way

  std::lock_guard lock(mutex);
  const size_t frames = heard.size() / 8;
  for (size_t f = 0; f < frames; ++f) {
    ASSERT_EQ(heard[f * 8], heard[f * 8 + 1]) << "both channels carry the tone";
    for (int c = 2; c < 8; ++c) ASSERT_EQ(heard[f * 8 + size_t(c)], 0.f) << "channel " << c << " stays silent";
  }
  // The amplitude of one frequency in 0.1 s from `from` (a single DFT bin).
  auto amplitude = [&](size_t from, double hz) {
    const size_t n = 4800;
    double re = 0, im = 0;
    for (size_t i = 0; i < n; ++i) {
      const double w = 2 * M_PI * hz * double(i) / 48000.0;
      re += heard[(from + i) * 8] * std::cos(w);
      im += heard[(from + i) * 8] * std::sin(w);
    }
    return 2 * std::hypot(re, im) / double(n);
  };
  // A relay that falls behind on a loaded machine leaves gaps; somewhere the
  // tone comes through whole, at its pitch and level.
  size_t best = 0;
  double bestTone = 0;
  for (size_t from = 0; from + 4800 <= frames; from += 1200) {
    const double a = amplitude(from, 1000);
    if (a > bestTone) bestTone = a, best = from;
  }
  EXPECT_NEAR(bestTone, 0.5, 0.02);
  EXPECT_LT(amplitude(best, 700), 0.02);
  EXPECT_LT(amplitude(best, 1300), 0.02);
  EXPECT_FALSE(relay->onMainThread);
  EXPECT_EQ(relay->cyclesAfterDestroy.load(), 0);
}

// Counts its cycles; destroys itself from inside its tenth cycle when asked.
struct Counter {
  AudioHardware* hw = nullptr;
  AudioObjectID device = 0;
  std::optional<AudioHardware::IOProcID> id;
  bool destroyInside = false;
  std::atomic<int> cycles{0};
  std::atomic<bool> gone{false};
  std::atomic<int> afterGone{0};

  static void proc(AudioObjectID, const AudioTimeStamp&, const AudioBufferList&, AudioBufferList& out, void* data) {
    auto& c = *static_cast<Counter*>(data);
    if (c.gone) ++c.afterGone;
    for (uint32_t i = 0; i < out.numberBuffers; ++i) {
      // A little work so that a destroy often meets a cycle in progress.
      auto* s = static_cast<float*>(out.buffers[i].data);
      for (uint32_t k = 0; k < out.buffers[i].dataByteSize / sizeof(float); ++k) s[k] = 0.f;
    }
    if (++c.cycles == 10 && c.destroyInside) {
      c.hw->destroyIOProc(c.device, *c.id);
      c.gone = true;
    }
  }
};

TEST_F(PulseIOProcTest, DestroyingProcsWhileTheyRunLeavesNoCycleBehind) {
  const auto eight = device("Trovix8");
  const auto companion = device("TrovixAudioDevice");
  // A witness that keeps running, so that "no later cycle" is checked over
  // many cycles of the same thread.
  Counter witness;
  auto witnessID = hw().createIOProc(eight, &Counter::proc, &witness);
  ASSERT_TRUE(witnessID && hw().startIOProc(eight, *witnessID));

  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    Counter c;
    c.hw = &hw();
    c.device = round % 2 ? companion : eight;
    c.destroyInside = round % 3 == 2;
    c.id = hw().createIOProc(c.device, &Counter::proc, &c);
    ASSERT_TRUE(c.id);
    ASSERT_TRUE(hw().startIOProc(c.device, *c.id));
    ASSERT_TRUE(waitUntil([&] { return c.cycles >= (c.destroyInside ? 10 : 3) && (!c.destroyInside || c.gone); }, 30000));
    if (!c.destroyInside) {
      EXPECT_TRUE(hw().destroyIOProc(c.device, *c.id));
      c.gone = true;
    }
    const int seen = witness.cycles;
    ASSERT_TRUE(waitUntil([&] { return witness.cycles >= seen + 5; }, 30000));
    EXPECT_EQ(c.afterGone.load(), 0);
    EXPECT_FALSE(hw().startIOProc(c.device, *c.id)) << "a destroyed proc is gone";
  }
  EXPECT_TRUE(hw().destroyIOProc(eight, *witnessID));
  EXPECT_FALSE(hw().destroyIOProc(eight, *witnessID));
  EXPECT_FALSE(hw().createIOProc(4242, &Counter::proc, nullptr));
}

// Whether this process may run a thread at a real-time priority (root, the
// capability, or a real-time allowance): asked on a thread of its own.
bool realtimeAllowed() {
  bool allowed = false;
  std::thread probe([&] {
    sched_param param{};
    param.sched_priority = 1;
    allowed = sched_setscheduler(0, SCHED_RR | SCHED_RESET_ON_FORK, &param) == 0;
  });
  probe.join();
  return allowed;
}

// The sound server runs its threads at a real-time priority; the procs'
// cycles (the relay's, on the connection's thread) ask for the same class
// below it, so that other programs keeping the machine busy do not hold them
// back. Checked where the system allows it.
TEST_F(PulseIOProcTest, CyclesRunAtARealTimePriorityWhereTheSystemAllowsIt) {
  if (!realtimeAllowed()) GTEST_SKIP() << "this process may not ask for a real-time priority";
  struct Policy {
    std::atomic<int> cycles{0};
    std::atomic<int> policy{-1};
    std::atomic<int> priority{-1};
    static void proc(AudioObjectID, const AudioTimeStamp&, const AudioBufferList&, AudioBufferList&, void* data) {
      auto& p = *static_cast<Policy*>(data);
      sched_param param{};
      sched_getparam(0, &param);
      p.policy = sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
      p.priority = param.sched_priority;
      ++p.cycles;
    }
  } seen;
  const auto eight = device("Trovix8");
  auto id = hw().createIOProc(eight, &Policy::proc, &seen);
  ASSERT_TRUE(id && hw().startIOProc(eight, *id));
  ASSERT_TRUE(waitUntil([&] { return seen.cycles >= 3; }, 30000));
  EXPECT_TRUE(hw().destroyIOProc(eight, *id));
  EXPECT_EQ(seen.policy.load(), SCHED_RR) << "the cycles' thread runs in the real-time class";
  EXPECT_GT(seen.priority.load(), 0);
  EXPECT_LT(seen.priority.load(), 5) << "below the sound server's own";
}

}  // namespace
}  // namespace trovix::testing
