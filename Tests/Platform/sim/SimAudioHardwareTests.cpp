#include <atomic>
#include <cmath>
#include <thread>

#include "SimTestSupport.h"

namespace trovix::simtest {
namespace {

using SimHardware = SimVirtualTest;

TEST_F(SimHardware, DevicesReportTheirStreamsNamesAndTransport) {
  auto& hal = sim->audio();
  auto ids = hal.devices();
  ASSERT_EQ(ids.size(), 4u);
  struct Row {
    const char* uid;
    const char* name;
    uint32_t in, out;
    TransportType transport;
  };
  const Row rows[] = {
      {SimIDs::kBuiltInOutputUID, SimIDs::kBuiltInOutputName, 0, 2, TransportType::BuiltIn},
      {SimIDs::kMicrophoneUID, SimIDs::kMicrophoneName, 2, 0, TransportType::BuiltIn},
      {SimIDs::kInterfaceUID, SimIDs::kInterfaceName, 8, 2, TransportType::USB},
      {SimIDs::kCompanionUID, SimIDs::kCompanionName, 2, 2, TransportType::Virtual},
  };
  for (size_t i = 0; i < ids.size(); ++i) {
    SCOPED_TRACE(rows[i].uid);
    EXPECT_EQ(hal.deviceUID(ids[i]), std::optional<std::string>(rows[i].uid));
    EXPECT_EQ(hal.deviceName(ids[i]), std::optional<std::string>(rows[i].name));
    EXPECT_EQ(hal.channelCount(ids[i], AudioHardware::Scope::Input), rows[i].in);
    EXPECT_EQ(hal.channelCount(ids[i], AudioHardware::Scope::Output), rows[i].out);
    EXPECT_EQ(hal.transportType(ids[i]), rows[i].transport);
    EXPECT_EQ(hal.nominalSampleRate(ids[i]), 48000.0);
  }
  EXPECT_EQ(hal.defaultOutputDevice(), ids[0]);
  EXPECT_EQ(hal.defaultSystemOutputDevice(), ids[0]);
  // The capture framework offers the input-capable devices only.
  std::vector<std::string> captured;
  for (auto& d : sim->capture().devices(MediaType::Audio)) captured.push_back(d->uniqueID());
  EXPECT_EQ(captured, (std::vector<std::string>{SimIDs::kMicrophoneUID, SimIDs::kInterfaceUID, SimIDs::kCompanionUID}));
  EXPECT_FALSE(hal.deviceUID(12345));
  EXPECT_FALSE(hal.streamConfiguration(12345, AudioHardware::Scope::Input));
}

TEST_F(SimHardware, OddDevicesAsTheCatalogueDescribesThem) {
  SimAudioDeviceSpec split;
  split.uid = "Split";
  split.name = "Split Streams";
  split.inputStreams = {2, 6};
  SimAudioDeviceSpec noUID = split;
  noUID.uid.reset();
  SimAudioDeviceSpec halOnly = split;
  halOnly.uid = "HalOnly";
  halOnly.offeredToCapture = false;
  sim->connectAudioDevice(split);
  sim->connectAudioDevice(noUID);
  sim->connectAudioDevice(halOnly);
  auto& hal = sim->audio();
  auto ids = hal.devices();
  ASSERT_EQ(ids.size(), 7u);
  EXPECT_EQ(hal.streamConfiguration(ids[4], AudioHardware::Scope::Input), (std::vector<uint32_t>{2, 6}));
  EXPECT_EQ(hal.channelCount(ids[4], AudioHardware::Scope::Input), 8u);
  EXPECT_FALSE(hal.deviceUID(ids[5])) << "an unreadable UID reads as absent";
  EXPECT_TRUE(hal.deviceName(ids[5]));
  EXPECT_EQ(hal.deviceUID(ids[6]), std::optional<std::string>("HalOnly"));
  EXPECT_EQ(sim->capture().deviceWithUniqueID("HalOnly"), nullptr);
  EXPECT_NE(sim->capture().deviceWithUniqueID("Split"), nullptr);
}

TEST_F(SimHardware, DefaultOutputsChangeWithListenersOnTheMainThreadAndCanBeRefused) {
  auto& hal = sim->audio();
  AudioObjectID companion = sim->audioObjectID(SimIDs::kCompanionUID);
  AudioObjectID mic = sim->audioObjectID(SimIDs::kMicrophoneUID);
  int outputChanges = 0, alertChanges = 0;
  bool onMain = false;
  auto t1 = hal.addPropertyListener(AudioHardware::kSystemObject, AudioHardware::Property::DefaultOutputDevice, [&] {
    ++outputChanges;
    onMain = vt->onMainContext();
  });
  auto t2 = hal.addPropertyListener(AudioHardware::kSystemObject,
                                    AudioHardware::Property::DefaultSystemOutputDevice, [&] { ++alertChanges; });
  ASSERT_TRUE(t1 && t2);
  EXPECT_FALSE(hal.addPropertyListener(mic, AudioHardware::Property::Devices, [] {})) << "not a device property";

  EXPECT_TRUE(hal.setDefaultOutputDevice(companion));
  EXPECT_EQ(outputChanges, 0);
  vt->runUntilIdle();
  EXPECT_EQ(outputChanges, 1);
  EXPECT_TRUE(onMain);
  EXPECT_EQ(hal.defaultOutputDevice(), companion);
  EXPECT_EQ(hal.defaultSystemOutputDevice(), sim->audioObjectID(SimIDs::kBuiltInOutputUID)) << "a separate setting";
  EXPECT_FALSE(hal.setDefaultOutputDevice(mic)) << "an input-only device cannot play";

  sim->hardwareSwitches().refusedAsDefaultOutput = {sim->audioObjectID(SimIDs::kInterfaceUID)};
  EXPECT_FALSE(hal.setDefaultOutputDevice(sim->audioObjectID(SimIDs::kInterfaceUID)));
  sim->hardwareSwitches().refusesDefaultOutputChange = true;
  EXPECT_FALSE(hal.setDefaultOutputDevice(sim->audioObjectID(SimIDs::kBuiltInOutputUID)));
  EXPECT_EQ(hal.defaultOutputDevice(), companion);
  sim->hardwareSwitches().defaultOutputUnreadable = true;
  EXPECT_FALSE(hal.defaultOutputDevice());

  EXPECT_TRUE(hal.setDefaultSystemOutputDevice(companion));
  EXPECT_TRUE(hal.removePropertyListener(*t1));
  vt->runUntilIdle();
  EXPECT_EQ(alertChanges, 1);
  EXPECT_EQ(outputChanges, 1);
}

TEST_F(SimHardware, RateChangeFiresTheListenerAndASetMayTakeEffectLater) {
  SimAudioDeviceSpec slow = SimCatalogue::companionDevice();
  slow.uid = "Slow";
  slow.rateChangeDelayNanos = 150'000'000;
  sim->connectAudioDevice(slow);
  auto& hal = sim->audio();
  AudioObjectID mic = sim->audioObjectID(SimIDs::kMicrophoneUID);
  AudioObjectID slowID = sim->audioObjectID("Slow");
  std::vector<std::pair<std::string, int64_t>> calls;
  auto tMic = hal.addPropertyListener(mic, AudioHardware::Property::NominalSampleRate,
                                      [&] { calls.emplace_back("mic", vt->now()); });
  auto tSlow = hal.addPropertyListener(slowID, AudioHardware::Property::NominalSampleRate,
                                       [&] { calls.emplace_back("slow", vt->now()); });
  ASSERT_TRUE(tMic && tSlow);

  sim->changeNominalRate(SimIDs::kMicrophoneUID, 44100);  // by itself
  vt->runUntilIdle();
  EXPECT_EQ(hal.nominalSampleRate(mic), 44100.0);

  EXPECT_TRUE(hal.setNominalSampleRate(slowID, 44100));
  EXPECT_EQ(hal.nominalSampleRate(slowID), 48000.0) << "not yet";
  vt->advanceBy(100ms);
  EXPECT_EQ(hal.nominalSampleRate(slowID), 48000.0);
  vt->advanceBy(100ms);
  EXPECT_EQ(hal.nominalSampleRate(slowID), 44100.0);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], (std::pair<std::string, int64_t>{"mic", t0}));
  EXPECT_EQ(calls[1], (std::pair<std::string, int64_t>{"slow", at(150ms)}));

  // A listener removed before its delivery runs is not called.
  sim->changeNominalRate(SimIDs::kMicrophoneUID, 48000);
  EXPECT_TRUE(hal.removePropertyListener(*tMic));
  vt->runUntilIdle();
  EXPECT_EQ(calls.size(), 2u);
  EXPECT_FALSE(hal.removePropertyListener(*tMic));
  EXPECT_FALSE(hal.setNominalSampleRate(mic, -1));
}

TEST_F(SimHardware, BufferFrameSizeStaysWithinItsRange) {
  auto& hal = sim->audio();
  AudioObjectID companion = sim->audioObjectID(SimIDs::kCompanionUID);
  auto range = hal.bufferFrameSizeRange(companion);
  ASSERT_TRUE(range);
  EXPECT_EQ(range->minimum, 16u);
  EXPECT_EQ(range->maximum, 4096u);
  EXPECT_TRUE(hal.setBufferFrameSize(companion, 64));
  EXPECT_EQ(hal.bufferFrameSize(companion), 64u);
  EXPECT_FALSE(hal.setBufferFrameSize(companion, 8));
  EXPECT_EQ(hal.bufferFrameSize(companion), 64u);
}

// ---- I/O procs ------------------------------------------------------------------

// Writes a known signal into every output cycle and keeps the input it got.
struct LoopbackProbe {
  std::vector<float> written;  // left channel of every output cycle, in order
  std::vector<float> heard;    // left channel of every input cycle
  std::vector<double> sampleTimes;
  bool outputWasZeroed = true;
  int cycles = 0;

  static void proc(AudioObjectID, const AudioTimeStamp& now, const AudioBufferList& in, AudioBufferList& out,
                   void* data) {
    auto& p = *static_cast<LoopbackProbe*>(data);
    ++p.cycles;
    p.sampleTimes.push_back(now.sampleTime);
    if (in.numberBuffers == 1 && in.buffers[0].numberChannels == 2) {
      auto* s = static_cast<const float*>(in.buffers[0].data);
      for (uint32_t i = 0; i < in.buffers[0].dataByteSize / 8; ++i) p.heard.push_back(s[2 * i]);
    }
    if (out.numberBuffers != 1) return;
    auto* o = static_cast<float*>(out.buffers[0].data);
    uint32_t frames = out.buffers[0].dataByteSize / 8;
    for (uint32_t i = 0; i < frames * 2; ++i)
      if (o[i] != 0) p.outputWasZeroed = false;
    for (uint32_t i = 0; i < frames; ++i) {
      float v = float(std::sin(0.01 * double(p.written.size()))) * 0.5f;
      o[2 * i] = v;
      o[2 * i + 1] = -v;
      p.written.push_back(v);
    }
  }
};

TEST_F(SimHardware, CompanionInputCarriesWhatWasPlayedToItsOutput) {
  auto& hal = sim->audio();
  AudioObjectID companion = sim->audioObjectID(SimIDs::kCompanionUID);
  LoopbackProbe probe;
  auto proc = hal.createIOProc(companion, &LoopbackProbe::proc, &probe);
  ASSERT_TRUE(proc);
  ASSERT_TRUE(hal.startIOProc(companion, *proc));
  vt->advanceBy(500ms);
  int cycles = probe.cycles;
  EXPECT_EQ(cycles, int(0.5 * 48000 / 512));
  EXPECT_TRUE(probe.outputWasZeroed);
  ASSERT_EQ(probe.heard.size(), probe.written.size());
  // The first cycle hears silence; every later one what was played one cycle before.
  for (size_t i = 0; i < 512; ++i) EXPECT_EQ(probe.heard[i], 0.0f);
  for (size_t i = 512; i < probe.heard.size(); ++i) ASSERT_EQ(probe.heard[i], probe.written[i - 512]) << i;
  for (size_t i = 1; i < probe.sampleTimes.size(); ++i) EXPECT_EQ(probe.sampleTimes[i] - probe.sampleTimes[i - 1], 512);

  // A capture session of the companion hears the same sound at 48 kHz.
  auto rig = SessionRig::audio(sim->capture(), SimIDs::kCompanionUID, AudioFormat::float32(48000, 2));
  rig.session->startRunning();
  vt->advanceBy(200ms);
  auto& got = *rig.got;
  ASSERT_GE(got.size(), 10u);
  const auto& b = *got[5].buffer;
  int64_t firstProcSample = int64_t(probe.sampleTimes[0]);
  for (int64_t i = 0; i < b.numSamples; ++i) {
    int64_t n = b.presentationTime.value + i - firstProcSample - 512;
    ASSERT_GE(n, 0);
    EXPECT_EQ(b.samples<float>()[2 * i], probe.written[size_t(n)]);
    EXPECT_EQ(b.samples<float>()[2 * i + 1], -probe.written[size_t(n)]);
  }
  EXPECT_TRUE(hal.destroyIOProc(companion, *proc));
  int after = probe.cycles;
  vt->advanceBy(100ms);
  EXPECT_EQ(probe.cycles, after);
}

TEST_F(SimHardware, SystemPlaybackReachesTheDefaultOutputOnly) {
  auto& hal = sim->audio();
  AudioObjectID companion = sim->audioObjectID(SimIDs::kCompanionUID);
  sim->setSystemPlayback(SimChannelSignal::tone(440, 0.5));
  auto rig = SessionRig::audio(sim->capture(), SimIDs::kCompanionUID, AudioFormat::float32(48000, 2));
  rig.session->startRunning();
  vt->advanceBy(100ms);
  auto peak = [&] {
    float p = 0;
    for (auto& d : *rig.got)
      for (int64_t i = 0; i < d.buffer->numSamples * 2; ++i) p = std::max(p, std::abs(d.buffer->samples<float>()[i]));
    rig.got->clear();
    return p;
  };
  EXPECT_EQ(peak(), 0.0f) << "the built-in output is the default";
  ASSERT_TRUE(hal.setDefaultOutputDevice(companion));
  vt->advanceBy(100ms);
  EXPECT_NEAR(peak(), 0.5f, 0.01f);
}

// Real threads: after destroyIOProc returns no cycle of that proc runs, and a
// cycle in progress has finished.
struct SlowProc {
  std::atomic<int> cycles{0};
  std::atomic<bool> inside{false};
  static void proc(AudioObjectID, const AudioTimeStamp&, const AudioBufferList&, AudioBufferList&, void* data) {
    auto& p = *static_cast<SlowProc*>(data);
    p.inside = true;
    std::this_thread::sleep_for(std::chrono::microseconds(300));
    p.cycles.fetch_add(1);
    p.inside = false;
  }
};

TEST(SimHardwareRealTime, DestroyedIOProcNeverRunsAgain) {
  auto sim = SimPlatform::make(SimCatalogue::standard());
  auto& hal = sim->audio();
  AudioObjectID out = sim->audioObjectID(SimIDs::kBuiltInOutputUID);
  ASSERT_TRUE(hal.setBufferFrameSize(out, 32));  // a cycle every 0.67 ms
  for (int round = 0; round < 20; ++round) {
    auto probe = std::make_unique<SlowProc>();
    auto id = hal.createIOProc(out, &SlowProc::proc, probe.get());
    ASSERT_TRUE(id);
    ASSERT_TRUE(hal.startIOProc(out, *id));
    while (probe->cycles.load() < 3) std::this_thread::sleep_for(std::chrono::microseconds(100));
    ASSERT_TRUE(hal.destroyIOProc(out, *id));
    EXPECT_FALSE(probe->inside.load()) << "a cycle was still running after destroy returned";
    int n = probe->cycles.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(probe->cycles.load(), n) << "a cycle ran after destroy returned";
    EXPECT_FALSE(hal.startIOProc(out, *id));
    // `probe` is freed here: a late cycle would touch freed memory.
  }
}

TEST(SimHardwareRealTime, StoppedProcPausesWhileAnotherKeepsRunning) {
  auto sim = SimPlatform::make(SimCatalogue::standard());
  auto& hal = sim->audio();
  AudioObjectID out = sim->audioObjectID(SimIDs::kBuiltInOutputUID);
  ASSERT_TRUE(hal.setBufferFrameSize(out, 64));
  SlowProc a, b;
  auto ia = hal.createIOProc(out, &SlowProc::proc, &a);
  auto ib = hal.createIOProc(out, &SlowProc::proc, &b);
  ASSERT_TRUE(ia && ib);
  ASSERT_TRUE(hal.startIOProc(out, *ia));
  ASSERT_TRUE(hal.startIOProc(out, *ib));
  while (a.cycles.load() < 3) std::this_thread::sleep_for(std::chrono::microseconds(100));
  ASSERT_TRUE(hal.stopIOProc(out, *ia));
  int na = a.cycles.load(), nb = b.cycles.load();
  while (b.cycles.load() < nb + 3) std::this_thread::sleep_for(std::chrono::microseconds(100));
  EXPECT_EQ(a.cycles.load(), na);
  EXPECT_TRUE(hal.destroyIOProc(out, *ia));
  EXPECT_TRUE(hal.destroyIOProc(out, *ib));
}

}  // namespace
}  // namespace trovix::simtest

namespace trovix::simtest {
namespace {

TEST_F(SimHardware, UnpluggedDefaultOutputFallsBackWithListenersAndStopsItsCycles) {
  auto& hal = sim->audio();
  AudioObjectID builtIn = sim->audioObjectID(SimIDs::kBuiltInOutputUID);
  AudioObjectID iface = sim->audioObjectID(SimIDs::kInterfaceUID);
  ASSERT_TRUE(hal.setDefaultOutputDevice(iface));
  vt->runUntilIdle();
  std::vector<std::string> calls;
  hal.addPropertyListener(AudioHardware::kSystemObject, AudioHardware::Property::DefaultOutputDevice,
                          [&] { calls.push_back("output"); });
  hal.addPropertyListener(AudioHardware::kSystemObject, AudioHardware::Property::Devices,
                          [&] { calls.push_back("devices"); });
  LoopbackProbe probe;
  auto proc = hal.createIOProc(iface, &LoopbackProbe::proc, &probe);
  ASSERT_TRUE(proc && hal.startIOProc(iface, *proc));
  vt->advanceBy(50ms);
  int cycles = probe.cycles;
  EXPECT_GT(cycles, 0);
  sim->disconnect(SimIDs::kInterfaceUID);
  vt->advanceBy(50ms);
  EXPECT_EQ(probe.cycles, cycles) << "an unplugged device runs no cycle";
  EXPECT_EQ(hal.defaultOutputDevice(), builtIn);
  EXPECT_EQ(calls, (std::vector<std::string>{"devices", "output"}));
}

TEST_F(SimHardware, LateStartDelaysTheFirstIOCycle) {
  auto& hal = sim->audio();
  AudioObjectID out = sim->audioObjectID(SimIDs::kBuiltInOutputUID);
  sim->setLateStart(SimIDs::kBuiltInOutputUID, 100'000'000);
  LoopbackProbe probe;
  auto proc = hal.createIOProc(out, &LoopbackProbe::proc, &probe);
  ASSERT_TRUE(proc && hal.startIOProc(out, *proc));
  vt->advanceBy(100ms);
  EXPECT_EQ(probe.cycles, 0);
  vt->advanceBy(11ms);
  EXPECT_EQ(probe.cycles, 1) << "one 512-frame cycle (10.7 ms) after the delay";
  EXPECT_TRUE(hal.destroyIOProc(out, *proc));
}

}  // namespace
}  // namespace trovix::simtest

namespace trovix::simtest {
namespace {

struct SelfStopping {
  AudioHardware* hal = nullptr;
  AudioObjectID device = 0;
  AudioHardware::IOProcID id = 0;
  int cycles = 0;
  static void proc(AudioObjectID, const AudioTimeStamp&, const AudioBufferList&, AudioBufferList&, void* data) {
    auto& p = *static_cast<SelfStopping*>(data);
    if (++p.cycles == 3) p.hal->stopIOProc(p.device, p.id);
  }
};

TEST_F(SimHardware, ProcThatStopsItselfEndsWithTheCurrentCycle) {
  auto& hal = sim->audio();
  SelfStopping p{&hal, sim->audioObjectID(SimIDs::kBuiltInOutputUID)};
  auto id = hal.createIOProc(p.device, &SelfStopping::proc, &p);
  ASSERT_TRUE(id);
  p.id = *id;
  ASSERT_TRUE(hal.startIOProc(p.device, *id));
  vt->advanceBy(200ms);
  EXPECT_EQ(p.cycles, 3);
  ASSERT_TRUE(hal.startIOProc(p.device, *id)) << "a stopped proc can start again";
  vt->advanceBy(50ms);
  EXPECT_GT(p.cycles, 3);
  EXPECT_TRUE(hal.destroyIOProc(p.device, *id));
}

}  // namespace
}  // namespace trovix::simtest

namespace trovix::simtest {
namespace {

// Notes when each cycle ran and the device time it carried.
struct CycleClock {
  std::vector<double> sampleTimes;
  std::vector<int64_t> dueAt, ranAt;
  static void proc(AudioObjectID, const AudioTimeStamp& now, const AudioBufferList&, AudioBufferList&, void* data) {
    auto& c = *static_cast<CycleClock*>(data);
    c.sampleTimes.push_back(now.sampleTime);
    c.dueAt.push_back(now.hostNanos);
    c.ranAt.push_back(Clocks::hostNanos());
  }
};

// The companion's clock runs 200 ppm fast, the built-in output's 150 ppm slow.
class DriftingHardware : public SimVirtualTest {
 protected:
  SimCatalogue catalogue() override {
    auto c = SimCatalogue::standard();
    for (auto& d : c.audioDevices) {
      if (d.uid == SimIDs::kCompanionUID) d.clockDriftPPM = 200;
      if (d.uid == SimIDs::kBuiltInOutputUID) d.clockDriftPPM = -150;
    }
    return c;
  }
};

TEST_F(DriftingHardware, EachDeviceCyclesOnItsOwnClockAndLateCyclesKeepTheirSamples) {
  auto& hal = sim->audio();
  sim->setJitter(SimIDs::kBuiltInOutputUID, 2'000'000);
  struct Row {
    const char* uid;
    double ppm;
    bool jitter;
  };
  const std::vector<Row> rows = {{SimIDs::kCompanionUID, 200, false}, {SimIDs::kBuiltInOutputUID, -150, true}};
  std::vector<CycleClock> clocks(rows.size());
  std::vector<AudioHardware::IOProcID> procs;
  for (size_t i = 0; i < rows.size(); ++i) {
    auto id = hal.createIOProc(sim->audioObjectID(rows[i].uid), &CycleClock::proc, &clocks[i]);
    ASSERT_TRUE(id && hal.startIOProc(sim->audioObjectID(rows[i].uid), *id));
    procs.push_back(*id);
  }
  vt->advanceBy(100s);
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].uid);
    const auto& c = clocks[i];
    // 512-frame cycles at 48 kHz x (1 + ppm / 1e6) for 100 s of host time.
    const double expected = 100 * 48000 * (1 + rows[i].ppm / 1e6) / 512;
    EXPECT_NEAR(double(c.sampleTimes.size()), expected, 1.5);
    int64_t gaps = 0, early = 0, late = 0, outOfOrder = 0;
    for (size_t k = 1; k < c.sampleTimes.size(); ++k) {
      gaps += c.sampleTimes[k] - c.sampleTimes[k - 1] != 512;
      outOfOrder += c.ranAt[k] < c.ranAt[k - 1];
    }
    for (size_t k = 0; k < c.ranAt.size(); ++k) {
      early += c.ranAt[k] < c.dueAt[k];
      late += c.ranAt[k] > c.dueAt[k] + 2'000'000;
    }
    EXPECT_EQ(gaps, 0);
    EXPECT_EQ(early, 0);
    EXPECT_EQ(late, 0);
    EXPECT_EQ(outOfOrder, 0);
    const auto lateCycles = std::count_if(c.ranAt.begin(), c.ranAt.end(),
                                          [&, k = size_t(0)](int64_t t) mutable { return t > c.dueAt[k++]; });
    if (rows[i].jitter) {
      EXPECT_GT(lateCycles, int64_t(c.ranAt.size() / 2));
    } else {
      EXPECT_EQ(lateCycles, 0);
    }
  }
  for (size_t i = 0; i < rows.size(); ++i) hal.destroyIOProc(sim->audioObjectID(rows[i].uid), procs[i]);
}

}  // namespace
}  // namespace trovix::simtest
