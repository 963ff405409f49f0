// The relay's two sides driven cycle by cycle, without running devices, and its
// target and summary rules.
#include <gtest/gtest.h>

#include <QDateTime>

#include "Platform/dispatch/VirtualTimeExecutor.h"
#include "ScreenRecorder/audio_routing/SystemAudioRelay.h"
#include "ScreenRecorder/audio_routing/RelayTestSupport.h"

using namespace trovix;
using namespace trovix::relaytest;

namespace {

class RelayCycleTest : public ::testing::Test {
 protected:
  void SetUp() override { vt = VirtualTimeExecutor::install(); }
  void TearDown() override {
    relay.reset();
    sim.reset();
    vt->runUntilIdle();
    VirtualTimeExecutor::uninstall();
  }
  SystemAudioRelay& make(uint32_t companionFrames, uint32_t phonesFrames) {
    sim = SimPlatform::make(relayCatalogue(companionFrames, phonesFrames));
    relay = std::make_unique<SystemAudioRelay>(sim->backends()->audio, sim->audioObjectID(kCompanion),
                                               sim->audioObjectID(kPhones), false);
    return *relay;
  }

  // Feeds `frames` input frames numbered from `next` (left n + 1, right -(n + 1)).
  void feed(int64_t frames) {
    std::vector<float> in(size_t(frames) * 2);
    for (int64_t i = 0; i < frames; ++i) {
      in[size_t(2 * i)] = float(next + 1);
      in[size_t(2 * i + 1)] = -float(next + 1);
      ++next;
    }
    AudioBufferList list;
    list.numberBuffers = 1;
    list.buffers[0] = {2, uint32_t(in.size() * sizeof(float)), in.data()};
    relay->consume(list);
  }
  // Plays one output cycle of `frames` frames on `channels` channels; the left
  // channel's values.
  std::vector<float> play(int64_t frames, uint32_t channels = 2) {
    std::vector<float> out(size_t(frames) * channels, 7.0f);
    AudioBufferList list;
    list.numberBuffers = 1;
    list.buffers[0] = {channels, uint32_t(out.size() * sizeof(float)), out.data()};
    relay->produce(list);
    std::vector<float> left;
    for (int64_t i = 0; i < frames; ++i) {
      left.push_back(out[size_t(i) * channels]);
      for (uint32_t c = 2; c < channels; ++c) EXPECT_EQ(out[size_t(i) * channels + c], 0.0f);
    }
    return left;
  }

  TempSettings settings;
  std::shared_ptr<VirtualTimeExecutor> vt;
  std::shared_ptr<SimPlatform> sim;
  std::unique_ptr<SystemAudioRelay> relay;
  int64_t next = 0;
};

TEST_F(RelayCycleTest, TargetFollowsBufferSizesOrThePinnedSetting) {
  struct Case {
    uint32_t companion, phones;
    std::optional<int64_t> pinned;
    int64_t target;
    bool isPinned;
  };
  const std::vector<Case> cases = {
      {64, 64, {}, 128, false},        {512, 512, {}, 1024, false},  {4096, 4096, {}, 4096, false},
      {64, 512, {}, 576, false},       {32, 32, {}, 1024, false},    {512, 512, 50, 128, true},
      {512, 512, 100000, 8192, true},  {512, 512, 0, 1024, false},   {512, 512, -5, 1024, false},
      {512, 512, 3000, 3000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.companion << "/" << c.phones << " pinned " << c.pinned.value_or(-999));
    if (c.pinned) {
      Defaults::standard().set("RelayTargetFrames", *c.pinned);
    } else {
      Defaults::standard().remove("RelayTargetFrames");
    }
    auto& r = make(c.companion, c.phones);
    EXPECT_EQ(r.telemetry().targetFrames, c.target);
    EXPECT_EQ(r.targetIsPinned(), c.isPinned);
  }
  // Neither buffer size readable.
  Defaults::standard().remove("RelayTargetFrames");
  make(512, 512);
  SystemAudioRelay unknown(sim->backends()->audio, 900, 901, false);
  EXPECT_EQ(unknown.telemetry().targetFrames, 1024);
  EXPECT_EQ(unknown.telemetry().destination, "device 901");
  EXPECT_EQ(unknown.telemetry().sourceRange, "unknown");
  EXPECT_EQ(unknown.rateMismatch(), std::nullopt);
}

TEST_F(RelayCycleTest, SkipAndRepeatBoundsAtTarget1024) {
  make(512, 512);
  // Fill 1280 is not above target + margin: written whole.
  feed(1280);
  feed(16);
  auto t = relay->telemetry();
  EXPECT_EQ(t.skips, 0);
  EXPECT_EQ(t.fillNow, 1296);
  // Above 1280: the cycle's first frame is dropped.
  feed(16);
  t = relay->telemetry();
  EXPECT_EQ(t.skips, 1);
  EXPECT_EQ(t.fillNow, 1311);
  EXPECT_EQ(t.firstSkipAtFrame, 1311);
  EXPECT_EQ(t.lastSkipAtFrame, 1311);
  // The output primes at once and plays frames 1.. in order; the input dropped
  // frame 1297 (value 1297 + 1 = 1298 is missing after 1297).
  auto out = play(1311);
  EXPECT_EQ(out[0], 1.0f);
  EXPECT_EQ(out[1295], 1296.0f);
  EXPECT_EQ(out[1296], 1298.0f);
  EXPECT_EQ(relay->telemetry().reprimes, 1);

  // Fill 768 is not below target - margin: no repeat.
  feed(768);
  auto played = play(8);
  EXPECT_EQ(relay->telemetry().repeats, 0);
  EXPECT_NE(played[0], played[1]);
  // Fill 760 is: the first frame plays twice and one frame fewer is consumed.
  const float head = float(next - 760 + 1);
  played = play(8);
  EXPECT_EQ(played[0], head);
  EXPECT_EQ(played[1], head);
  EXPECT_EQ(played[7], head + 6);
  t = relay->telemetry();
  EXPECT_EQ(t.repeats, 1);
  EXPECT_EQ(t.fillNow, 760 - 7);
}

// A correction that has begun goes on, inside the band, until the fill is back
// at the target, instead of stopping at the band's edge and leaving the fill
// (and the latency) parked there.
TEST_F(RelayCycleTest, CorrectionsSteerTheFillBackToTheTarget) {
  make(512, 512);  // target 1024, band 768 ... 1280
  struct Step {
    enum { Feed, Play } side;
    int64_t frames;
    int64_t skips, repeats, fill;  // after the step
  };
  const std::vector<Step> steps = {
      {Step::Feed, 1290, 0, 0, 1290},  // from empty: nothing to judge yet
      {Step::Feed, 16, 1, 0, 1305},    // above 1280: the input side starts dropping
      {Step::Play, 200, 1, 0, 1105},   // primes; inside the band
      {Step::Feed, 16, 2, 0, 1120},    // still dropping, one a cycle, inside the band
      {Step::Play, 80, 2, 0, 1040},
      {Step::Feed, 16, 3, 0, 1055},    // 1040 + 16 would still exceed the target
      {Step::Play, 47, 3, 0, 1008},
      {Step::Feed, 16, 3, 0, 1024},    // back at the target: done
      {Step::Play, 300, 3, 0, 724},
      {Step::Feed, 16, 3, 0, 740},     // a fresh rise inside the band drops nothing
      {Step::Play, 8, 3, 1, 733},      // below 768: the output side starts repeating
      {Step::Feed, 100, 3, 1, 833},
      {Step::Play, 8, 3, 2, 826},      // inside the band, still below the target
      {Step::Feed, 200, 3, 2, 1026},
      {Step::Play, 8, 3, 2, 1018},     // reached the target: done
      {Step::Play, 8, 3, 2, 1010},     // below the target but inside the band
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "step " << i);
    const auto& step = steps[i];
    if (step.side == Step::Feed) {
      feed(step.frames);
    } else {
      play(step.frames);
    }
    const auto t = relay->telemetry();
    EXPECT_EQ(t.skips, step.skips);
    EXPECT_EQ(t.repeats, step.repeats);
    EXPECT_EQ(t.fillNow, step.fill);
  }
}

// A listening device that starts (or resumes) long after the input finds a
// full ring: the backlog beyond steady running goes at once, oldest first, so
// the output plays the newest `target` frames and the latency is the target's
// from the first cycle on.
TEST_F(RelayCycleTest, ABacklogIsDroppedAtOnceByTheOutputSideAndCountedAsSkips) {
  make(512, 512);  // target 1024, margin 256
  for (int i = 0; i < 40; ++i) feed(512);
  auto t = relay->telemetry();
  EXPECT_GT(t.overruns, 0);
  const int64_t skipsBefore = t.skips, backlog = t.fillNow;
  ASSERT_GT(backlog, 16000);
  // The ring holds frames 1, 2, ... up to `backlog` of them (the input's own
  // drops and the frames that no longer fit were lost at the input side).
  const auto out = play(512);
  t = relay->telemetry();
  EXPECT_EQ(t.reprimes, 1);
  EXPECT_EQ(t.skips, skipsBefore + backlog - 1024);
  EXPECT_EQ(t.fillNow, 1024 - 512);
  EXPECT_EQ(t.lastSkipAtFrame, t.framesIn);
  EXPECT_EQ(t.underruns, 0);
  // The oldest went: what plays is the newest 1024 the ring held.
  EXPECT_GE(out[0], float(backlog - 1024 + 1));
  EXPECT_LE(out[0], float(backlog - 1024 + 1 + skipsBefore));
  for (size_t i = 1; i < out.size(); ++i) {
    const float step = out[i] - out[i - 1];
    EXPECT_TRUE(step == 1.0f || step == 2.0f) << "frame " << i << " follows on";
  }
  // What steady running holds is left alone: the band, plus cycles on top.
  make(512, 512);
  next = 0;
  for (int i = 0; i < 6; ++i) feed(512);  // 3072 frames < 1024 + 256 + 2 * (512 + 512)
  const int64_t held = relay->telemetry().fillNow;
  play(512);
  t = relay->telemetry();
  EXPECT_EQ(t.fillNow, held - 512);
  EXPECT_EQ(t.framesOut, 512);
}

TEST_F(RelayCycleTest, MarginsOfOtherTargets) {
  make(1024, 1024);  // target 2048, margin 512
  feed(2560);
  feed(8);
  EXPECT_EQ(relay->telemetry().skips, 0);
  feed(8);
  EXPECT_EQ(relay->telemetry().skips, 1);

  make(64, 64);  // target 128: skips above 384, never repeats
  next = 0;
  feed(384);
  feed(4);
  EXPECT_EQ(relay->telemetry().skips, 0);
  feed(4);
  EXPECT_EQ(relay->telemetry().skips, 1);
  play(391);  // primes, plays all
  feed(2);
  play(1);
  EXPECT_EQ(relay->telemetry().repeats, 0);
}

TEST_F(RelayCycleTest, DryCyclesPlaySilenceAndTheThirdDoublesTheTarget) {
  make(512, 512);
  // Not primed: silence (the buffer's old contents are overwritten), nothing counted.
  feed(1000);
  auto out = play(64);
  EXPECT_EQ(out, std::vector<float>(64, 0.0f));
  auto t = relay->telemetry();
  EXPECT_EQ(t.reprimes, 0);
  EXPECT_EQ(t.framesOut, 0);
  EXPECT_EQ(t.fillLow, std::numeric_limits<int64_t>::max());
  feed(24);
  play(1000);
  // 24 frames left (low, so the first plays twice): the cycle plays them, then
  // silence, and counts an underrun.
  out = play(64);
  EXPECT_EQ(out[0], 1001.0f);
  EXPECT_EQ(out[1], 1001.0f);
  EXPECT_EQ(out[24], 1024.0f);
  EXPECT_EQ(out[25], 0.0f);
  EXPECT_EQ(out[63], 0.0f);
  EXPECT_EQ(relay->telemetry().underruns, 1);
  EXPECT_EQ(relay->telemetry().repeats, 1);
  play(64);
  t = relay->telemetry();
  EXPECT_EQ(t.underruns, 2);
  EXPECT_EQ(t.targetFrames, 1024);
  play(64);
  t = relay->telemetry();
  EXPECT_EQ(t.underruns, 3);
  EXPECT_EQ(t.targetFrames, 2048);
  EXPECT_EQ(t.grows, 1);
  EXPECT_EQ(t.fillLow, std::numeric_limits<int64_t>::max());
  // Silent until 2048 frames are buffered, and those cycles are not underruns.
  feed(2047);
  EXPECT_EQ(play(64), std::vector<float>(64, 0.0f));
  EXPECT_EQ(relay->telemetry().underruns, 3);
  feed(1);
  out = play(64);
  EXPECT_EQ(out[0], 1025.0f);
  EXPECT_EQ(relay->telemetry().reprimes, 2);
}

TEST_F(RelayCycleTest, ANearlyFullRingTakesNothingAndCountsASkipAndAnOverrun) {
  Defaults::standard().set("RelayTargetFrames", 8192);  // margin 2048
  make(512, 512);
  // Fill up to 16383: above the skip bound, so every cycle drops its first frame.
  while (relay->telemetry().fillNow < 16383) feed(std::min<int64_t>(4097, 16384 - relay->telemetry().fillNow));
  auto t = relay->telemetry();
  ASSERT_EQ(t.fillNow, 16383);
  const auto skips = t.skips, overruns = t.overruns, framesIn = t.framesIn;
  feed(4);
  t = relay->telemetry();
  EXPECT_EQ(t.fillNow, 16383);
  EXPECT_EQ(t.framesIn, framesIn);
  EXPECT_EQ(t.skips, skips + 1);
  EXPECT_EQ(t.overruns, overruns + 1);
  EXPECT_EQ(t.fillHigh, 16383);
}

TEST_F(RelayCycleTest, UnusableBuffersAreIgnored) {
  make(512, 512);
  std::vector<float> data(64, 1.0f);
  AudioBufferList in;
  in.numberBuffers = 2;
  in.buffers[0] = {1, 256, data.data()};       // mono: not the stereo stream
  in.buffers[1] = {2, 4, data.data()};         // shorter than a frame
  relay->consume(in);
  in.buffers[1] = {2, 64, nullptr};            // no data
  relay->consume(in);
  AudioBufferList out;
  out.numberBuffers = 1;
  out.buffers[0] = {1, 256, data.data()};      // mono output: left untouched
  relay->produce(out);
  out.buffers[0] = {4, 12, data.data()};       // smaller than one frame
  relay->produce(out);
  EXPECT_EQ(data, std::vector<float>(64, 1.0f));
  auto t = relay->telemetry();
  EXPECT_EQ(t.framesIn, 0);
  EXPECT_EQ(t.sourceCycleFrames, 0);
  EXPECT_EQ(t.outputCycleFrames, 0);
  // The first stereo buffer of a list is used; four output channels get zeros
  // past the second.
  std::vector<float> stereo = {1, -1, 2, -2};
  in.buffers[0] = {2, 16, stereo.data()};
  relay->consume(in);
  EXPECT_EQ(relay->telemetry().framesIn, 2);
  EXPECT_EQ(relay->ioCounts().source, 1);
}

TEST(RelayTelemetrySummary, GoldenText) {
  SystemAudioRelay::Telemetry t;
  t.destination = "Headphones";
  t.lowLatency = true;
  t.sourceBufferFrames = 64;
  t.outputBufferFrames = 512;
  t.sourceRange = "15-4096";
  t.sourceCycleFrames = 64;
  t.outputCycleFrames = 512;
  t.targetFrames = 1152;
  t.grows = 1;
  t.fillNow = 1100;
  t.fillLow = 700;
  t.fillHigh = 1500;
  t.fillHighAtFrame = 96000;
  t.framesIn = 480000;
  t.framesOut = 479000;
  t.underruns = 3;
  t.overruns = 0;
  t.skips = 17;
  t.repeats = 2;
  t.reprimes = 2;
  t.seconds = 10.4;
  t.sampleRate = 48000;
  t.firstSkipAtFrame = 120000;
  t.lastSkipAtFrame = 456000;
  const auto local = QDateTime(QDate(2026, 3, 4), QTime(9, 5, 7));
  t.startedAt = SystemAudioRelay::Clock::time_point(std::chrono::milliseconds(local.toMSecsSinceEpoch()));
  EXPECT_EQ(t.summary(),
            "target 1152 (24ms) \u00b7 now 1100 (23ms) \u00b7 low 700 (15ms) \u00b7 high 1500 at 2.0s \u00b7 "
            "3 underruns, 0 overruns \u00b7 17 skips (2.5s\u20139.5s), 2 repeats, 2 primes \u00b7 LOW LATENCY \u00b7 "
            "buffers 64/512 (device allows 15-4096) \u00b7 grew 1x \u00b7 cycle in 64/out 512 \u00b7 10s @48.0k "
            "from 09:05:07 \u00b7 out to Headphones");

  // Never primed, never started, rate unknown.
  SystemAudioRelay::Telemetry idle;
  idle.destination = "device 7";
  idle.targetFrames = 1024;
  idle.sourceRange = "unknown";
  EXPECT_EQ(idle.summary(),
            "target 1024 (0ms) \u00b7 now 0 (0ms) \u00b7 low \u2014 \u00b7 high 0 \u00b7 0 underruns, 0 overruns "
            "\u00b7 0 skips, 0 repeats, 0 primes \u00b7 buffers 0/0 (device allows unknown) \u00b7 cycle in 0/out 0 "
            "\u00b7 0s @0.0k \u00b7 out to device 7");
}

}  // namespace
