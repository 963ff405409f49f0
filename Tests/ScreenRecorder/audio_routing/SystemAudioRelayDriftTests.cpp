// The relay between two simulated devices on independent, drifting clocks, in
// virtual time: what the listening device plays is checked frame by frame
// against the ramp played into the companion.
#include <gtest/gtest.h>

#include <cmath>

#include "Platform/dispatch/VirtualTimeExecutor.h"
#include "ScreenRecorder/audio_routing/SystemAudioRelay.h"
#include "ScreenRecorder/audio_routing/RelayTestSupport.h"

using namespace trovix;
using namespace trovix::relaytest;
using namespace std::chrono_literals;

namespace {

struct DriftCase {
  uint32_t companionFrames, phonesFrames;
  double companionPPM, phonesPPM;
  double seconds;     // of virtual time with the relay running
  bool noUnderruns;   // after priming
  double jitter = 0.2;  // of the smaller cycle, the most a callback runs late
};

std::ostream& operator<<(std::ostream& os, const DriftCase& c) {
  return os << c.companionFrames << "/" << c.phonesFrames << " frames, " << c.companionPPM << "/" << c.phonesPPM
            << " ppm, " << c.seconds << " s, jitter " << c.jitter;
}

class RelayRig {
 public:
  RelayRig(const SimCatalogue& catalogue) {
    vt = VirtualTimeExecutor::install();
    sim = SimPlatform::make(catalogue);
  }
  ~RelayRig() {
    relay.reset();
    if (rampProc) {
      sim->audio().stopIOProc(companion(), *rampProc);
      sim->audio().destroyIOProc(companion(), *rampProc);
    }
    sim.reset();
    vt->runUntilIdle();
    VirtualTimeExecutor::uninstall();
  }
  AudioObjectID companion() const { return sim->audioObjectID(kCompanion); }
  AudioObjectID phones() const { return sim->audioObjectID(kPhones); }

  // The ramp plays into the companion for a few cycles before the relay
  // starts, so the relay's first input already carries it.
  void startRamp() {
    rampProc = sim->audio().createIOProc(companion(), &RampPlayer::proc, &ramp);
    ASSERT_TRUE(rampProc);
    ASSERT_TRUE(sim->audio().startIOProc(companion(), *rampProc));
    vt->advanceBy(200ms);
  }
  void startRelay(bool lowLatency = false) {
    sim->recordOutput(kPhones, true);
    relay = std::make_unique<SystemAudioRelay>(sim->backends()->audio, companion(), phones(), lowLatency);
    ASSERT_TRUE(relay->start());
  }

  std::shared_ptr<VirtualTimeExecutor> vt;
  std::shared_ptr<SimPlatform> sim;
  RampPlayer ramp;
  std::optional<AudioHardware::IOProcID> rampProc;
  std::unique_ptr<SystemAudioRelay> relay;
};

class RelayDriftTest : public ::testing::TestWithParam<DriftCase> {
 protected:
  TempSettings settings;
};

TEST_P(RelayDriftTest, PlaysTheInputWithOnlyCountedSkipsRepeatsAndUnderruns) {
  const DriftCase c = GetParam();
  RelayRig rig(relayCatalogue(c.companionFrames, c.phonesFrames, c.companionPPM, c.phonesPPM));
  const double rate = 48000;
  // Each callback runs up to a fifth (or the case's share) of the smaller
  // cycle late, repeatably: well below the margin, and together less than the
  // fill keeps beyond one output cycle.
  const auto smaller = std::min(c.companionFrames, c.phonesFrames);
  const int64_t jitter = int64_t(c.jitter * smaller / rate * 1e9);
  rig.sim->setJitter(kCompanion, jitter);
  rig.sim->setJitter(kPhones, jitter);
  rig.startRamp();
  rig.startRelay();

  const int64_t target = std::min<int64_t>(c.companionFrames + c.phonesFrames, 4096);
  const int64_t margin = target > 1023 ? target / 4 : 256;
  EXPECT_EQ(rig.relay->telemetry().targetFrames, target);
  // What was played is read back every 20 s (whole cycles; nothing runs
  // between two steps of virtual time).
  RampTrace trace(int(c.phonesFrames));
  for (double done = 0; done < c.seconds; done += 20) {
    rig.vt->advanceBy(std::chrono::nanoseconds(int64_t(std::min(20.0, c.seconds - done) * 1e9)));
    trace.read(rig.sim->playedSamples(kPhones));
    rig.sim->recordOutput(kPhones, false);
    rig.sim->recordOutput(kPhones, true);
  }
  rig.relay->stop();
  trace.read(rig.sim->playedSamples(kPhones));
  const auto t = rig.relay->telemetry();
  SCOPED_TRACE(t.summary());

  // The output is the input: in order, both channels, nothing lost but the
  // single frames the relay says it skipped.
  EXPECT_EQ(trace.channelMismatches, 0);
  EXPECT_EQ(trace.backwards, 0);
  EXPECT_EQ(trace.largerGaps, 0);
  EXPECT_EQ(t.overruns, 0);
  EXPECT_EQ(trace.distinctFrames, t.framesOut);
  EXPECT_EQ(trace.repeats, t.repeats);
  // Skips of frames still in the ring at the end are counted but not heard.
  EXPECT_LE(trace.skips, t.skips);
  EXPECT_LE(t.skips - trace.skips, std::max<int64_t>(1, c.companionFrames / 1024) * (t.fillNow / c.companionFrames + 2));
  // Silence only before priming and in the cycles counted as underruns, at
  // the end of those cycles.
  EXPECT_EQ(trace.silentCycles, t.underruns);
  EXPECT_EQ(trace.silenceNotTrailing, 0);
  EXPECT_EQ(t.reprimes, 1);
  EXPECT_EQ(t.grows, 0);
  if (c.noUnderruns) {
    EXPECT_EQ(t.underruns, 0);
  } else {
    // At most one dry cycle each time the two cycles slide past each other.
    const double slips = c.seconds * rate * std::abs(c.companionPPM - c.phonesPPM) / 1e6 / c.companionFrames;
    EXPECT_LE(t.underruns, int64_t(std::ceil(slips)) + 1);
  }
  EXPECT_LE(trace.leadingSilentFrames, target + c.phonesFrames + c.companionFrames);

  // The fill stays within a cycle of the band the relay steers into.
  EXPECT_LE(t.fillHigh, target + margin + c.companionFrames + c.phonesFrames);
  EXPECT_GE(t.fillNow, std::max<int64_t>(0, target - margin - c.companionFrames - c.phonesFrames));
  EXPECT_LE(t.fillNow, target + margin + c.companionFrames);

  // One frame dropped (or doubled) per frame of drift: from the first
  // correction on, the count matches the frames the clocks drifted apart in
  // that span, give or take what the fill can swing (a cycle each side and
  // the jitter).
  const double perOutputFrame = std::abs((1 + c.companionPPM / 1e6) / (1 + c.phonesPPM / 1e6) - 1);
  const auto& at = c.companionPPM > c.phonesPPM ? trace.skipAt : trace.repeatAt;
  EXPECT_EQ(c.companionPPM > c.phonesPPM ? t.repeats : t.skips, 0);
  ASSERT_GT(at.size(), 100u);
  const int64_t span = trace.frames - at.front();
  const double drifted = perOutputFrame * double(span);
  const double swing = c.companionFrames + c.phonesFrames + 2 * (double(jitter) * rate / 1e9) + 2;
  EXPECT_NEAR(double(at.size()), drifted, swing) << "over " << span / rate << " s";
  if (swing < 0.1 * drifted) {
    EXPECT_NEAR(RampTrace::perSecond(at, rate), perOutputFrame * rate, 0.1 * perOutputFrame * rate);
  }
}

INSTANTIATE_TEST_SUITE_P(Buffers, RelayDriftTest,
                         ::testing::Values(DriftCase{64, 64, 200, -150, 60, true},
                                           DriftCase{512, 512, 200, -150, 60, true},
                                           DriftCase{64, 512, 200, -150, 60, true},
                                           // Block-sized phase slips make 4096-frame cycles
                                           // reach the bound only after a few minutes.
                                           DriftCase{4096, 4096, 200, -150, 900, true},
                                           // The sound server's cycles.
                                           DriftCase{480, 480, 200, -150, 60, true},
                                           // The companion slower: the output side repeats
                                           // instead. Steered back to the target, the fill
                                           // keeps exactly one input cycle in hand for the
                                           // moment the two cycles slide past each other;
                                           // under jitter that moment can still run a cycle
                                           // dry.
                                           DriftCase{512, 512, -150, 200, 60, false},
                                           DriftCase{480, 480, -150, 200, 60, false},
                                           // On steady clocks that one cycle is enough.
                                           DriftCase{512, 512, -150, 200, 60, true, 0},
                                           DriftCase{480, 480, -150, 200, 60, true, 0}));

class RelayDeviceTest : public ::testing::Test {
 protected:
  TempSettings settings;
};

TEST_F(RelayDeviceTest, APausedSourceDoublesTheTargetAfterThreeUnderrunsUpTo4096) {
  RelayRig rig(relayCatalogue(512, 512));
  rig.startRamp();
  rig.startRelay();
  rig.vt->advanceBy(1s);
  struct Step {
    int64_t target, grows, underruns, reprimes;
  };
  // Each pause: the ring runs dry; three dry cycles double the target and the
  // output waits silently for the new target. At 4096 it stops growing and
  // every dry cycle is an underrun.
  const std::vector<Step> steps = {{2048, 1, 3, 2}, {4096, 2, 6, 3}};
  for (const auto& step : steps) {
    rig.sim->stall(kCompanion, rig.vt->now(), int64_t(500e6));
    rig.vt->advanceBy(3s);
    const auto t = rig.relay->telemetry();
    EXPECT_EQ(t.targetFrames, step.target);
    EXPECT_EQ(t.grows, step.grows);
    EXPECT_EQ(t.underruns, step.underruns);
    EXPECT_EQ(t.reprimes, step.reprimes);
  }
  rig.sim->stall(kCompanion, rig.vt->now(), int64_t(500e6));
  rig.vt->advanceBy(3s);
  const auto t = rig.relay->telemetry();
  EXPECT_EQ(t.targetFrames, 4096);
  EXPECT_EQ(t.grows, 2);
  // 0.5 s of 512-frame cycles is 47 cycles; the ring held about a cycle.
  EXPECT_GT(t.underruns, 6 + 30);
  EXPECT_EQ(t.reprimes, 3);
}

// As on a sound server whose fresh listening sink delivers its first cycle
// 1.2 s after the companion: the ring fills meanwhile, and the output side
// drops that backlog in its first cycle instead of playing it 340 ms late for
// minutes.
TEST_F(RelayDeviceTest, AListeningDeviceThatStartsLateHearsTheTargetsLatencyFromItsFirstCycle) {
  RelayRig rig(relayCatalogue(480, 480, 200, -150));
  rig.sim->setLateStart(kPhones, int64_t(1.2e9));
  rig.startRamp();
  rig.startRelay();
  rig.vt->advanceBy(1190ms);
  auto t = rig.relay->telemetry();
  EXPECT_EQ(t.outputCycleFrames, 0) << "the listening device has not cycled yet";
  EXPECT_GT(t.fillNow, SystemAudioRelay::kCapacityFrames - 480) << "the ring filled up";
  rig.vt->advanceBy(20s);
  rig.relay->stop();
  RampTrace trace(480);
  trace.read(rig.sim->playedSamples(kPhones));
  t = rig.relay->telemetry();
  SCOPED_TRACE(t.summary());
  EXPECT_EQ(t.reprimes, 1);
  EXPECT_EQ(t.underruns, 0);
  EXPECT_EQ(t.grows, 0);
  // One jump where the backlog went, otherwise single dropped frames.
  EXPECT_EQ(trace.largerGaps, 1);
  EXPECT_EQ(trace.backwards, 0);
  EXPECT_GT(t.skips, SystemAudioRelay::kCapacityFrames - 960 - 480);
  // From then on the fill stays in the band around the target of 960 (plus a
  // cycle of each side).
  EXPECT_LE(t.fillNow, 960 + 256 + 480);
  EXPECT_GE(t.fillNow, 960 - 256 - 960);
  EXPECT_EQ(trace.distinctFrames, t.framesOut);
}

TEST_F(RelayDeviceTest, APinnedTargetNeverGrows) {
  Defaults::standard().set("RelayTargetFrames", 1000);
  RelayRig rig(relayCatalogue(512, 512));
  rig.startRamp();
  rig.startRelay();
  EXPECT_TRUE(rig.relay->targetIsPinned());
  rig.vt->advanceBy(1s);
  rig.sim->stall(kCompanion, rig.vt->now(), int64_t(500e6));
  rig.vt->advanceBy(2s);
  const auto t = rig.relay->telemetry();
  EXPECT_EQ(t.targetFrames, 1000);
  EXPECT_EQ(t.grows, 0);
  EXPECT_GT(t.underruns, 30);
}

TEST_F(RelayDeviceTest, ARateMismatchRefusesToStart) {
  RelayRig rig(relayCatalogue(512, 512, 0, 0, 44100, 48000));
  SystemAudioRelay relay(rig.sim->backends()->audio, rig.companion(), rig.phones(), false);
  EXPECT_EQ(relay.rateMismatch(), "Trovix Audio is running at 44100Hz but your output device is at 48000Hz.");
  EXPECT_FALSE(relay.start());
  // Nothing was registered: the listening device never cycles.
  rig.sim->recordOutput(kPhones, true);
  rig.vt->advanceBy(100ms);
  EXPECT_TRUE(rig.sim->playedSamples(kPhones).empty());
  EXPECT_EQ(relay.telemetry().outputCycleFrames, 0);
}

TEST_F(RelayDeviceTest, LowLatencyAsksFor64FramesAndStopPutsTheOldSizeBack) {
  RelayRig rig(relayCatalogue(512, 256));
  auto& hw = rig.sim->audio();
  {
    SystemAudioRelay relay(rig.sim->backends()->audio, rig.companion(), rig.phones(), true);
    EXPECT_EQ(hw.bufferFrameSize(rig.companion()), 64u);
    EXPECT_EQ(relay.telemetry().sourceBufferFrames, 64);
    EXPECT_EQ(relay.telemetry().targetFrames, 64 + 256);
    ASSERT_TRUE(relay.start());
    rig.vt->advanceBy(100ms);
    EXPECT_EQ(relay.telemetry().sourceCycleFrames, 64);
    relay.stop();
    EXPECT_EQ(hw.bufferFrameSize(rig.companion()), 512u);
    // A second stop changes nothing.
    ASSERT_TRUE(hw.setBufferFrameSize(rig.companion(), 300));
    relay.stop();
    EXPECT_EQ(hw.bufferFrameSize(rig.companion()), 300u);
  }
  {
    // Never started: the size asked for at creation still goes back.
    SystemAudioRelay relay(rig.sim->backends()->audio, rig.companion(), rig.phones(), true);
    EXPECT_EQ(hw.bufferFrameSize(rig.companion()), 64u);
  }
  EXPECT_EQ(hw.bufferFrameSize(rig.companion()), 300u);
  {
    // Without low latency the companion keeps its size.
    SystemAudioRelay relay(rig.sim->backends()->audio, rig.companion(), rig.phones(), false);
    EXPECT_EQ(hw.bufferFrameSize(rig.companion()), 300u);
  }
}

TEST_F(RelayDeviceTest, LowLatencyIsClampedToTheCompanionsRange) {
  auto catalogue = relayCatalogue(512, 512);
  catalogue.audioDevices[0].bufferFrameSizeRange = {128, 2048};
  RelayRig rig(catalogue);
  SystemAudioRelay relay(rig.sim->backends()->audio, rig.companion(), rig.phones(), true);
  EXPECT_EQ(relay.sourceBufferFrames(), 128u);
  EXPECT_EQ(relay.telemetry().sourceRange, "128-2048");
}

TEST_F(RelayDeviceTest, StoppingRemovesBothProcsBeforeTheRelayGoes) {
  RelayRig rig(relayCatalogue(64, 64));
  rig.startRamp();
  rig.startRelay();
  rig.vt->advanceBy(50ms);
  const auto before = rig.relay->ioCounts();
  EXPECT_GT(before.source, 0);
  EXPECT_GT(before.output, 0);
  rig.relay->stop();
  rig.vt->advanceBy(50ms);
  EXPECT_EQ(rig.relay->ioCounts().source, before.source);
  EXPECT_EQ(rig.relay->ioCounts().output, before.output);
  // The listening device has no proc left, so it stopped cycling.
  const auto played = rig.sim->playedSamples(kPhones).size();
  rig.vt->advanceBy(50ms);
  EXPECT_EQ(rig.sim->playedSamples(kPhones).size(), played);
  rig.relay.reset();
  rig.vt->advanceBy(50ms);  // the companion still cycles (the ramp) without the relay
  EXPECT_GT(rig.ramp.next.load(), 0);
}

}  // namespace
