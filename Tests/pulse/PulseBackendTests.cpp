#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <set>

#include "Platform/dispatch/MainThread.h"
#include "Platform/linux/LinuxParts.h"
#include "pulse/PulseTestSupport.h"

namespace trovix::testing {
namespace {

class PulseBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TROVIX_REQUIRE_PULSE();
    std::string why;
    parts_ = makePulseBackend(notifications_, &why);
    ASSERT_TRUE(parts_.capture && parts_.hardware) << why;
  }

 public:
  AudioHardware& hw() { return *parts_.hardware; }
  CaptureBackend& capture() { return *parts_.capture; }

  std::optional<AudioObjectID> deviceWithUID(const std::string& uid) {
    for (auto id : hw().devices())
      if (hw().deviceUID(id) == uid) return id;
    return std::nullopt;
  }

  std::shared_ptr<DeviceNotifications> notifications_ = std::make_shared<DeviceNotifications>();
  PulseParts parts_;
};

// What a capture session delivered, gathered on its delegate queue.
struct Collected {
  std::mutex mutex;
  std::vector<Ref<SampleBuffer>> buffers;
  size_t count() {
    std::lock_guard lock(mutex);
    return buffers.size();
  }
};

struct RunningCapture {
  std::shared_ptr<CaptureSession> session;
  std::shared_ptr<AudioDataOutput> output;
  std::shared_ptr<Collected> collected = std::make_shared<Collected>();
  std::shared_ptr<SerialQueue> queue = SerialQueue::create("test.pulse.delegate");
};

RunningCapture startCapture(CaptureBackend& backend, std::shared_ptr<CaptureDevice> device, AudioFormat format) {
  RunningCapture c;
  c.session = backend.makeSession();
  PlatformError error;
  auto input = backend.makeDeviceInput(device, &error);
  EXPECT_TRUE(input) << error.description;
  if (!input) return c;
  c.output = backend.makeAudioDataOutput();
  c.output->setAudioSettings(format);
  c.output->setSampleBufferDelegate(
      [collected = c.collected](CaptureOutput&, const Ref<SampleBuffer>& b) {
        std::lock_guard lock(collected->mutex);
        collected->buffers.push_back(b);
      },
      c.queue);
  c.session->addInput(input);
  c.session->addOutput(c.output);
  c.session->startRunning();
  return c;
}

TEST_F(PulseBackendTest, ListsSinksAndSourcesWithTheirChannelsAndRates) {
  struct Expected {
    const char* uid;
    const char* name;
    uint32_t in, out;
  };
  for (const auto& e : {Expected{"TrovixAudioDevice", "Trovix Audio", 2, 2}, Expected{"Trovix8", "Eight Channel Sink", 8, 8},
                        Expected{"FakeMic8", "Fake Mic 8", 8, 0}}) {
    SCOPED_TRACE(e.uid);
    auto id = deviceWithUID(e.uid);
    ASSERT_TRUE(id);
    EXPECT_EQ(hw().deviceName(*id), e.name);
    EXPECT_EQ(hw().channelCount(*id, AudioHardware::Scope::Input), e.in);
    EXPECT_EQ(hw().channelCount(*id, AudioHardware::Scope::Output), e.out);
    EXPECT_EQ(hw().nominalSampleRate(*id), 48000.0);
    EXPECT_EQ(hw().bufferFrameSize(*id), 480u);
    auto range = hw().bufferFrameSizeRange(*id);
    ASSERT_TRUE(range);
    EXPECT_LE(range->minimum, 480u);
    EXPECT_GE(range->maximum, 480u);
    EXPECT_TRUE(hw().setBufferFrameSize(*id, 256));
    EXPECT_EQ(hw().bufferFrameSize(*id), 256u);
    EXPECT_FALSE(hw().setBufferFrameSize(*id, range->maximum + 1));
    EXPECT_TRUE(hw().setNominalSampleRate(*id, 48000));
    EXPECT_FALSE(hw().setNominalSampleRate(*id, 44100)) << "the server fixes a device's rate";

    // The same device as a capture input, under the same unique id.
    auto device = capture().deviceWithUniqueID(e.uid);
    ASSERT_TRUE(device);
    EXPECT_EQ(device->uniqueID(), e.uid);
    EXPECT_EQ(device->mediaType(), MediaType::Audio);
    ASSERT_TRUE(device->activeFormat().audioStreamDescription);
    EXPECT_EQ(device->activeFormat().audioStreamDescription->channelsPerFrame, e.in);
    EXPECT_EQ(device->activeFormat().audioStreamDescription->sampleRate, 48000.0);
  }
  // A sink's monitor is found by its own source name too.
  EXPECT_EQ(capture().deviceWithUniqueID("TrovixAudioDevice.monitor"), capture().deviceWithUniqueID("TrovixAudioDevice"));
  EXPECT_EQ(capture().permissions().authorizationStatus(MediaType::Audio), AuthorizationStatus::Authorized);
  EXPECT_FALSE(deviceWithUID("TrovixAudioDevice.monitor")) << "a monitor is its sink's input, not a device of its own";
  EXPECT_EQ(hw().deviceUID(AudioHardware::kUnknownObject), std::nullopt);
  EXPECT_EQ(hw().streamConfiguration(987654, AudioHardware::Scope::Input), std::nullopt);
}

TEST_F(PulseBackendTest, LoadingAndUnloadingASinkReachesListenersAndNotifications) {
  std::atomic<int> listFired{0};
  std::vector<std::shared_ptr<CaptureDevice>> connected, disconnected;
  auto token = hw().addPropertyListener(AudioHardware::kSystemObject, AudioHardware::Property::Devices, [&] {
    EXPECT_TRUE(MainThread::isCurrent());
    ++listFired;
  });
  ASSERT_TRUE(token);
  notifications_->observe(DeviceNotification::Kind::DeviceConnected,
                          [&](const DeviceNotification& n) { connected.push_back(n.device); });
  notifications_->observe(DeviceNotification::Kind::DeviceDisconnected,
                          [&](const DeviceNotification& n) { disconnected.push_back(n.device); });
  auto named = [](const std::vector<std::shared_ptr<CaptureDevice>>& list, const std::string& uid) {
    return std::any_of(list.begin(), list.end(), [&](auto& d) { return d && d->uniqueID() == uid; });
  };

  std::optional<AudioObjectID> firstID;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    listFired = 0;
    LoadedModule sink("module-null-sink", {"sink_name=TrovixTestHotplug", "rate=44100", "channels=6",
                                           "sink_properties=device.description=Hotplug"});
    ASSERT_TRUE(sink.ok());
    ASSERT_TRUE(waitUntil([&] { return listFired > 0 && named(connected, "TrovixTestHotplug"); }));
    auto id = deviceWithUID("TrovixTestHotplug");
    ASSERT_TRUE(id);
    if (!firstID) firstID = id;
    EXPECT_EQ(*id, *firstID) << "the same name keeps its id";
    EXPECT_EQ(hw().channelCount(*id, AudioHardware::Scope::Output), 6u);
    EXPECT_EQ(hw().nominalSampleRate(*id), 44100.0);
    auto device = capture().deviceWithUniqueID("TrovixTestHotplug");
    ASSERT_TRUE(device);
    EXPECT_TRUE(device->isConnected());

    listFired = 0;
    sink.unload();
    // The server removes the sink and its monitor in two events, in either
    // order: the capture input goes with the monitor, the device with the sink.
    ASSERT_TRUE(waitUntil([&] {
      return listFired > 0 && named(disconnected, "TrovixTestHotplug") && !deviceWithUID("TrovixTestHotplug");
    }));
    EXPECT_FALSE(device->isConnected());
    EXPECT_FALSE(deviceWithUID("TrovixTestHotplug"));
    EXPECT_EQ(capture().deviceWithUniqueID("TrovixTestHotplug"), nullptr);
    EXPECT_EQ(hw().deviceName(*id), std::nullopt);
    connected.clear();
    disconnected.clear();
  }
  EXPECT_TRUE(hw().removePropertyListener(*token));
  EXPECT_FALSE(hw().removePropertyListener(*token));
}

TEST_F(PulseBackendTest, DefaultOutputFollowsTheServerBothWays) {
  const auto original = hw().defaultOutputDevice();
  ASSERT_TRUE(original);
  auto companion = deviceWithUID("TrovixAudioDevice");
  auto eight = deviceWithUID("Trovix8");
  auto mic = deviceWithUID("FakeMic8");
  ASSERT_TRUE(companion && eight && mic);
  std::atomic<int> fired{0}, systemFired{0};
  auto t1 = hw().addPropertyListener(AudioHardware::kSystemObject, AudioHardware::Property::DefaultOutputDevice,
                                     [&] { ++fired; });
  auto t2 = hw().addPropertyListener(AudioHardware::kSystemObject,
                                     AudioHardware::Property::DefaultSystemOutputDevice, [&] { ++systemFired; });
  ASSERT_TRUE(t1 && t2);

  const AudioObjectID other = *original == *eight ? *companion : *eight;
  ASSERT_TRUE(hw().setDefaultOutputDevice(other));
  EXPECT_EQ(hw().defaultOutputDevice(), other) << "read back at once";
  EXPECT_EQ(hw().defaultSystemOutputDevice(), other);
  ASSERT_TRUE(waitUntil([&] { return fired > 0 && systemFired > 0; }));

  // A change made by someone else.
  fired = 0;
  ASSERT_TRUE(pactl({"set-default-sink", QString::fromStdString(*hw().deviceUID(*original))}));
  ASSERT_TRUE(waitUntil([&] { return fired > 0; }));
  EXPECT_EQ(hw().defaultOutputDevice(), *original);

  EXPECT_FALSE(hw().setDefaultOutputDevice(*mic)) << "an input-only device cannot play";
  EXPECT_FALSE(hw().setDefaultOutputDevice(424242));
  EXPECT_TRUE(hw().removePropertyListener(*t1));
  EXPECT_TRUE(hw().removePropertyListener(*t2));
  EXPECT_FALSE(hw().addPropertyListener(*mic, AudioHardware::Property::Devices, [] {}))
      << "the device list is the system's property";
  EXPECT_TRUE(hw().addPropertyListener(*mic, AudioHardware::Property::NominalSampleRate, [] {}));
}

TEST_F(PulseBackendTest, RecordsEveryChannelOfThePipeSourceUnmixedAndBitExact) {
  const char* fifo = std::getenv("TROVIX_PULSE_FIFO");
  if (!fifo) GTEST_SKIP() << "needs the pipe source scripts/test loads (TROVIX_PULSE_FIFO)";
  auto device = capture().deviceWithUniqueID("FakeMic8");
  ASSERT_TRUE(device);
  auto run = startCapture(capture(), device, AudioFormat::float32(48000, 8));
  ASSERT_TRUE(run.session && run.session->isRunning());
  FifoFeeder feeder(fifo, 8);
  ASSERT_TRUE(feeder.start());
  // Wait for the first frame of the known content, then for a second of it.
  // The source may deliver silence before it, and audio an earlier test fed
  // after its recording stopped: the FIFO keeps that until something records
  // again.
  auto firstKnown = [&]() -> std::optional<std::pair<size_t, size_t>> {
    std::lock_guard lock(run.collected->mutex);
    for (size_t b = 0; b < run.collected->buffers.size(); ++b) {
      const float* s = run.collected->buffers[b]->samples<float>();
      for (size_t f = 0; f < 480; ++f) {
        bool first = true;
        for (int c = 0; c < 8 && first; ++c) first = s[f * 8 + size_t(c)] == knownSample(0, c);
        if (first) return std::make_pair(b, f);
      }
    }
    return std::nullopt;
  };
  ASSERT_TRUE(waitUntil([&] {
    auto at = firstKnown();
    return at && run.collected->count() > at->first + 110;
  }));
  run.session->stopRunning();
  const size_t afterStop = run.collected->count();
  feeder.stop();
  run.queue->drain();

  auto [b0, f0] = *firstKnown();
  std::lock_guard lock(run.collected->mutex);
  auto& buffers = run.collected->buffers;
  EXPECT_EQ(buffers.size(), afterStop) << "nothing is delivered after stopRunning returned";
  int64_t frame = 0;
  int mismatches = 0;
  for (size_t b = 0; b < buffers.size(); ++b) {
    const auto& buf = buffers[b];
    ASSERT_EQ(buf->numSamples, 480);
    ASSERT_EQ(buf->format.audio, AudioFormat::float32(48000, 8));
    ASSERT_EQ(buf->dataSize(), 480u * 8 * 4);
    EXPECT_EQ(buf->presentationTime.timescale, 48000);
    if (b > 0) {
      // Each buffer follows the one before, give or take the two frames a
      // read (and a frame of rounding) by which the stamps follow the
      // server's timing.
      EXPECT_LE(std::llabs(buf->presentationTime.value - buffers[b - 1]->endTime().value), 3) << "buffer " << b;
    }
    if (b < b0 || b > b0 + 100) continue;
    const float* s = buf->samples<float>();
    for (size_t f = (b == b0 ? f0 : 0); f < 480; ++f, ++frame)
      for (int c = 0; c < 8; ++c) {
        if (s[f * 8 + size_t(c)] != knownSample(frame, c) && ++mismatches < 5) {
          ADD_FAILURE() << "buffer " << b << " frame " << f << " channel " << c << ": " << s[f * 8 + size_t(c)]
                        << " != " << knownSample(frame, c);
        }
      }
  }
  EXPECT_EQ(mismatches, 0);
  EXPECT_GT(frame, 48000);
  // Stamped on the host clock: the last buffer is from the last few seconds.
  const double age = Clocks::hostTime().seconds() - buffers.back()->presentationTime.seconds();
  EXPECT_GT(age, -0.5);
  EXPECT_LT(age, 10.0);
}

// The feeder's frame index, which it writes in channel 0, for each frame of
// known content a capture holds, and that frame's host time.
std::map<int64_t, int64_t> timesByFeederFrame(const RunningCapture& run) {
  std::map<int64_t, int64_t> times;
  std::lock_guard lock(run.collected->mutex);
  for (const auto& b : run.collected->buffers) {
    const float* s = b->samples<float>();
    for (int64_t f = 0; f < b->numSamples; ++f) {
      if (s[f * 8] != 0.f) times[int64_t(std::llround(double(s[f * 8]) * 8388608.0)) - 1] = b->presentationTime.value + f;
    }
  }
  return times;
}

// Two captures of one source, the second started a while after the first:
// the same audio carries the same host time in both, to the frame, and the
// first stopping leaves the second running.
void expectOneTimePerFrame(PulseBackendTest& test) {
  const char* fifo = std::getenv("TROVIX_PULSE_FIFO");
  if (!fifo) GTEST_SKIP() << "needs the pipe source scripts/test loads (TROVIX_PULSE_FIFO)";
  auto device = test.capture().deviceWithUniqueID("FakeMic8");
  ASSERT_TRUE(device);
  auto first = startCapture(test.capture(), device, AudioFormat::float32(48000, 8));
  FifoFeeder feeder(fifo, 8);
  ASSERT_TRUE(feeder.start());
  ASSERT_TRUE(waitUntil([&] { return feeder.framesWritten() >= 24000 && first.collected->count() >= 20; }));
  auto second = startCapture(test.capture(), device, AudioFormat::float32(48000, 8));
  ASSERT_TRUE(waitUntil([&] { return second.collected->count() >= 30; }));
  first.session->stopRunning();
  const size_t secondAtStop = second.collected->count();
  ASSERT_TRUE(waitUntil([&] { return second.collected->count() >= secondAtStop + 30; }))
      << "the second capture stopped with the first";
  second.session->stopRunning();
  feeder.stop();
  first.queue->drain();
  second.queue->drain();

  const auto firstTimes = timesByFeederFrame(first);
  size_t shared = 0;
  std::set<int64_t> differences;
  for (const auto& [index, time] : timesByFeederFrame(second)) {
    const auto it = firstTimes.find(index);
    if (it == firstTimes.end()) continue;
    ++shared;
    differences.insert(time - it->second);
  }
  EXPECT_GT(firstTimes.size(), size_t(19200));
  EXPECT_GT(shared, size_t(9600)) << "frames both captures hold";
  ASSERT_FALSE(differences.empty());
  EXPECT_EQ(differences.size(), 1u) << "second less first ranges over " << *differences.begin() << ".."
                                    << *differences.rbegin() << " frames";
  EXPECT_EQ(*differences.begin(), 0);
}

TEST_F(PulseBackendTest, CapturesOfOneSourceStampTheSameAudioWithTheSameTime) { expectOneTimePerFrame(*this); }

TEST_F(PulseBackendTest, AMonoSourceFillsEveryRequestedChannelInTheRequestedFormat) {
  LoadedModule sine("module-sine-source", {"source_name=TrovixTestSine", "rate=48000", "frequency=1000"});
  ASSERT_TRUE(sine.ok());
  std::shared_ptr<CaptureDevice> device;
  ASSERT_TRUE(waitUntil([&] { return (device = capture().deviceWithUniqueID("TrovixTestSine")) != nullptr; }));
  EXPECT_EQ(device->activeFormat().audioStreamDescription->channelsPerFrame, 1u);
  auto run = startCapture(capture(), device, AudioFormat::int16(48000, 2));
  auto loud = [&] {
    std::lock_guard lock(run.collected->mutex);
    int n = 0;
    for (auto& b : run.collected->buffers) {
      const int16_t* s = b->samples<int16_t>();
      n += std::any_of(s, s + 960, [](int16_t v) { return std::abs(v) > 1000; });
    }
    return n;
  };
  ASSERT_TRUE(waitUntil([&] { return loud() >= 5; }));
  run.session->stopRunning();
  run.queue->drain();
  std::lock_guard lock(run.collected->mutex);
  for (auto& b : run.collected->buffers) {
    ASSERT_EQ(b->format.audio, AudioFormat::int16(48000, 2));
    ASSERT_EQ(b->dataSize(), 480u * 2 * 2);
    const int16_t* s = b->samples<int16_t>();
    for (int f = 0; f < 480; ++f) ASSERT_EQ(s[2 * f], s[2 * f + 1]) << "frame " << f;
  }
}

TEST_F(PulseBackendTest, AVanishedSourceStopsItsSessionWithAnError) {
  LoadedModule sink("module-null-sink", {"sink_name=TrovixTestVanish", "channels=2", "rate=48000"});
  ASSERT_TRUE(sink.ok());
  std::shared_ptr<CaptureDevice> device;
  ASSERT_TRUE(waitUntil([&] { return (device = capture().deviceWithUniqueID("TrovixTestVanish")) != nullptr; }));
  std::atomic<int> handlerCalls{0};
  std::optional<PlatformError> posted;
  notifications_->observe(DeviceNotification::Kind::SessionRuntimeError,
                          [&](const DeviceNotification& n) { posted = n.error; });
  auto run = startCapture(capture(), device, AudioFormat::float32(48000, 2));
  run.session->setRuntimeErrorHandler([&](const PlatformError&) { ++handlerCalls; });
  ASSERT_TRUE(run.session->isRunning());
  sink.unload();
  ASSERT_TRUE(waitUntil([&] { return handlerCalls > 0 && posted.has_value(); }));
  EXPECT_FALSE(run.session->isRunning());
  EXPECT_FALSE(device->isConnected());
  EXPECT_NE(posted->description.find(device->localizedName()), std::string::npos) << posted->description;
  EXPECT_EQ(handlerCalls.load(), 1);
}

}  // namespace
}  // namespace trovix::testing

namespace trovix::testing {
namespace {

// Needs no server: one that is not there.
TEST(PulseBackendWithoutServer, GivesNothingAndSaysWhy) {
  const QByteArray saved = qgetenv("PULSE_SERVER");
  QTemporaryDir dir;
  qputenv("PULSE_SERVER", ("unix:" + dir.filePath("no-such-socket")).toUtf8());
  std::string why;
  auto parts = makePulseBackend(std::make_shared<DeviceNotifications>(), &why);
  if (saved.isNull())
    qunsetenv("PULSE_SERVER");
  else
    qputenv("PULSE_SERVER", saved);
  EXPECT_FALSE(parts.capture);
  EXPECT_FALSE(parts.hardware);
  EXPECT_NE(why.find("no sound server"), std::string::npos) << why;
}

}  // namespace
}  // namespace trovix::testing
