#include <cmath>

#include "SimTestSupport.h"

namespace trovix::simtest {
namespace {

// Every channel of a run of interleaved buffers, joined.
std::vector<std::vector<float>> channelsOf(const std::vector<Delivery>& got) {
  std::vector<std::vector<float>> ch;
  for (const auto& d : got) {
    const auto& b = *d.buffer;
    size_t n = b.format.audio.channelsPerFrame;
    ch.resize(n);
    const float* s = b.samples<float>();
    for (int64_t i = 0; i < b.numSamples; ++i)
      for (size_t c = 0; c < n; ++c) ch[c].push_back(s[size_t(i) * n + c]);
  }
  return ch;
}

// Frequency from upward zero crossings over the whole run.
double frequencyOf(const std::vector<float>& x, double rate) {
  int crossings = 0;
  size_t first = 0, last = 0;
  for (size_t i = 1; i < x.size(); ++i)
    if (x[i - 1] < 0 && x[i] >= 0) {
      if (crossings == 0) first = i;
      last = i;
      ++crossings;
    }
  if (crossings < 2) return 0;
  return (crossings - 1) * rate / double(last - first);
}

using SimAudioCapture = SimVirtualTest;

TEST_F(SimAudioCapture, EightChannelInterfaceCarriesADistinctToneOnEveryChannel) {
  auto rig = SessionRig::audio(sim->capture(), SimIDs::kInterfaceUID, AudioFormat::float32(48000, 8));
  rig.session->startRunning();
  vt->advanceBy(1s);
  auto ch = channelsOf(*rig.got);
  ASSERT_EQ(ch.size(), 8u);
  std::vector<double> found;
  for (int k = 0; k < 8; ++k) {
    double f = frequencyOf(ch[size_t(k)], 48000);
    EXPECT_NEAR(f, SimCatalogue::interfaceToneFrequency(k), 1.0) << "channel " << k;
    for (double other : found) EXPECT_GT(std::abs(f - other), 100.0) << "channels must differ";
    found.push_back(f);
    float peak = 0;
    for (float v : ch[size_t(k)]) peak = std::max(peak, std::abs(v));
    EXPECT_NEAR(peak, 0.25f, 0.01f);
  }
}

TEST_F(SimAudioCapture, BuffersAreTenMillisecondsAbuttingOnTheHostClock) {
  auto rig = SessionRig::audio(sim->capture(), SimIDs::kMicrophoneUID, AudioFormat::float32(48000, 2));
  rig.session->startRunning();
  vt->advanceBy(1s);
  const auto& got = *rig.got;
  ASSERT_EQ(got.size(), 100u);
  for (size_t i = 0; i < got.size(); ++i) {
    const auto& b = *got[i].buffer;
    EXPECT_EQ(b.numSamples, 480);
    EXPECT_EQ(b.format.audio, AudioFormat::float32(48000, 2));
    EXPECT_EQ(b.presentationTime.timescale, 48000);
    EXPECT_EQ(b.dataSize(), 480u * 8u);
    // Delivered once its last frame was captured.
    EXPECT_EQ(got[i].arrivedAt, b.endTime().nanos());
    EXPECT_GE(b.presentationTime.nanos(), t0);
    if (i > 0) {
      EXPECT_EQ(b.presentationTime, got[i - 1].buffer->endTime()) << i;
    }
  }
  rig.session->stopRunning();
  vt->advanceBy(100ms);
  EXPECT_EQ(got.size(), 100u) << "nothing after stopRunning";
}

TEST_F(SimAudioCapture, ClickLandsOnTheSampleOfItsInstant) {
  sim->setChannelSignal(SimIDs::kMicrophoneUID, 0, SimChannelSignal::silence());
  sim->setChannelSignal(SimIDs::kMicrophoneUID, 1, SimChannelSignal::silence());
  int64_t click = at(437ms) + 123'456;
  sim->addClick(SimIDs::kMicrophoneUID, click);
  auto rig = SessionRig::audio(sim->capture(), SimIDs::kMicrophoneUID, AudioFormat::float32(48000, 2));
  rig.session->startRunning();
  vt->advanceBy(1s);
  int64_t expectedSample = std::llround(double(click) * 48000 / 1e9);
  int nonZero = 0;
  for (const auto& d : *rig.got) {
    const auto& b = *d.buffer;
    for (int64_t i = 0; i < b.numSamples; ++i)
      for (int c = 0; c < 2; ++c)
        if (b.samples<float>()[i * 2 + c] != 0) {
          ++nonZero;
          EXPECT_EQ(b.presentationTime.value + i, expectedSample);
          EXPECT_EQ(b.samples<float>()[i * 2 + c], 1.0f);
        }
  }
  EXPECT_EQ(nonZero, 2) << "one full-scale sample on each channel";
}

TEST_F(SimAudioCapture, MonoDeviceFillsEveryRequestedChannelAndInt16IsOffered) {
  SimAudioDeviceSpec mono = SimCatalogue::stereoMicrophone();
  mono.uid = "MonoMic";
  mono.name = "Mono Mic";
  mono.inputStreams = {1};
  mono.channels = {SimChannelSignal::tone(1000, 0.5)};
  sim->connectAudioDevice(mono);
  auto rig = SessionRig::audio(sim->capture(), "MonoMic", AudioFormat::int16(48000, 2));
  rig.session->startRunning();
  vt->advanceBy(50ms);
  ASSERT_EQ(rig.got->size(), 5u);
  const auto& b = *rig.got->back().buffer;
  ASSERT_EQ(b.format.audio, AudioFormat::int16(48000, 2));
  int16_t peak = 0;
  for (int64_t i = 0; i < b.numSamples; ++i) {
    EXPECT_EQ(b.samples<int16_t>()[i * 2], b.samples<int16_t>()[i * 2 + 1]);
    peak = std::max<int16_t>(peak, b.samples<int16_t>()[i * 2]);
  }
  EXPECT_NEAR(peak, 16384, 200);
}

TEST_F(SimAudioCapture, LateStartDelaysTheFirstBufferAndStallLeavesAGap) {
  sim->setLateStart(SimIDs::kMicrophoneUID, 300'000'000);
  sim->stall(SimIDs::kMicrophoneUID, at(600ms), 250'000'000);
  auto rig = SessionRig::audio(sim->capture(), SimIDs::kMicrophoneUID, std::nullopt);
  rig.session->startRunning();
  vt->advanceBy(1s);
  const auto& got = *rig.got;
  ASSERT_FALSE(got.empty());
  EXPECT_GE(got.front().arrivedAt, at(300ms) + 10'000'000);
  EXPECT_LT(got.front().arrivedAt, at(300ms) + 10'000'000 + 21'000);
  int gaps = 0;
  for (size_t i = 1; i < got.size(); ++i) {
    int64_t gap = got[i].buffer->presentationTime.nanos() - got[i - 1].buffer->endTime().nanos();
    if (gap != 0) {
      ++gaps;
      EXPECT_NEAR(double(gap), 250e6, 10e6);
    }
  }
  EXPECT_EQ(gaps, 1);
  // 1 s minus 0.3 s late start minus 0.25 s stall, in 10 ms buffers.
  EXPECT_NEAR(double(got.size()), 45.0, 1.0);
}

TEST_F(SimAudioCapture, DisconnectPostsANotificationAndTheDeviceLeavesEveryList) {
  std::vector<std::string> gone;
  sim->capture().notifications().observe(DeviceNotification::Kind::DeviceDisconnected,
                                         [&](const DeviceNotification& n) { gone.push_back(n.device->uniqueID()); });
  int listChanges = 0;
  auto& hal = sim->audio();
  auto token = hal.addPropertyListener(AudioHardware::kSystemObject, AudioHardware::Property::Devices,
                                       [&] { ++listChanges; });
  ASSERT_TRUE(token);
  auto rig = SessionRig::audio(sim->capture(), SimIDs::kMicrophoneUID, std::nullopt);
  auto device = sim->capture().deviceWithUniqueID(SimIDs::kMicrophoneUID);
  rig.session->startRunning();
  vt->advanceBy(100ms);
  size_t before = rig.got->size();
  AudioObjectID id = sim->audioObjectID(SimIDs::kMicrophoneUID);

  sim->disconnect(SimIDs::kMicrophoneUID);
  EXPECT_TRUE(gone.empty()) << "observers run on the main thread, later";
  vt->advanceBy(100ms);
  EXPECT_EQ(gone, std::vector<std::string>{SimIDs::kMicrophoneUID});
  EXPECT_EQ(listChanges, 1);
  EXPECT_FALSE(device->isConnected());
  EXPECT_EQ(rig.got->size(), before) << "an unplugged device delivers nothing";
  EXPECT_EQ(sim->capture().deviceWithUniqueID(SimIDs::kMicrophoneUID), nullptr);
  for (const auto& d : sim->capture().devices(MediaType::Audio)) EXPECT_NE(d->uniqueID(), SimIDs::kMicrophoneUID);
  auto ids = hal.devices();
  EXPECT_EQ(std::count(ids.begin(), ids.end(), id), 0);
  EXPECT_FALSE(hal.deviceUID(id));
  PlatformError err;
  EXPECT_EQ(sim->capture().makeDeviceInput(device, &err), nullptr);
  EXPECT_FALSE(err.description.empty());
}

TEST_F(SimAudioCapture, RuntimeFailureStopsTheSessionAndIsPostedWithTheSession) {
  auto rig = SessionRig::audio(sim->capture(), SimIDs::kInterfaceUID, std::nullopt);
  std::shared_ptr<CaptureSession> failed;
  std::optional<PlatformError> handlerError;
  rig.session->setRuntimeErrorHandler([&](const PlatformError& e) { handlerError = e; });
  sim->capture().notifications().observe(DeviceNotification::Kind::SessionRuntimeError,
                                         [&](const DeviceNotification& n) { failed = n.session; });
  rig.session->startRunning();
  vt->advanceBy(50ms);
  sim->failSessionsUsing(SimIDs::kInterfaceUID, {"test", 2, "The device stopped."});
  vt->runUntilIdle();
  EXPECT_EQ(failed, rig.session);
  ASSERT_TRUE(handlerError);
  EXPECT_EQ(handlerError->description, "The device stopped.");
  EXPECT_FALSE(rig.session->isRunning());
  size_t n = rig.got->size();
  vt->advanceBy(100ms);
  EXPECT_EQ(rig.got->size(), n);
}

TEST_F(SimAudioCapture, ClearedDelegateGetsNothingMoreWhileTheSessionRuns) {
  auto rig = SessionRig::audio(sim->capture(), SimIDs::kMicrophoneUID, std::nullopt);
  rig.session->startRunning();
  vt->advanceBy(100ms);
  rig.output->setSampleBufferDelegate(nullptr, nullptr);
  size_t n = rig.got->size();
  vt->advanceBy(100ms);
  EXPECT_EQ(rig.got->size(), n);
  EXPECT_TRUE(rig.session->isRunning());
}

}  // namespace
}  // namespace trovix::simtest

namespace trovix::simtest {
namespace {

TEST_F(SimAudioCapture, OutputAddedToARunningSessionStartsReceiving) {
  auto rig = SessionRig::audio(sim->capture(), SimIDs::kMicrophoneUID, std::nullopt);
  rig.session->startRunning();
  vt->advanceBy(50ms);
  auto second = sim->capture().makeAudioDataOutput();
  auto q = SerialQueue::create("test.second");
  std::vector<Ref<SampleBuffer>> got;
  second->setSampleBufferDelegate([&](CaptureOutput&, const Ref<SampleBuffer>& b) { got.push_back(b); }, q);
  rig.session->addOutput(second);
  size_t firstBefore = rig.got->size();
  vt->advanceBy(50ms);
  EXPECT_EQ(got.size(), 5u);
  EXPECT_EQ(rig.got->size(), firstBefore + 5);
  rig.session->removeOutput(*second);
  vt->advanceBy(50ms);
  EXPECT_EQ(got.size(), 5u);
  EXPECT_EQ(rig.got->size(), firstBefore + 10);
}

}  // namespace
}  // namespace trovix::simtest

namespace trovix::simtest {
namespace {

TEST_F(SimAudioCapture, SessionsStartAndStopOnTheSessionControlQueue) {
  auto control = SerialQueue::create("com.screenrecorder.sessionControl");
  auto rig = SessionRig::audio(sim->capture(), SimIDs::kMicrophoneUID, std::nullopt);
  auto session = rig.session;
  control->async([session] { session->startRunning(); });
  vt->advanceBy(100ms);
  EXPECT_EQ(rig.got->size(), 10u);
  bool stopped = false;
  control->async([session, &stopped] {
    session->stopRunning();
    stopped = !session->isRunning();
  });
  vt->runUntilIdle();
  EXPECT_TRUE(stopped);
  vt->advanceBy(100ms);
  EXPECT_EQ(rig.got->size(), 10u);
}

}  // namespace
}  // namespace trovix::simtest
