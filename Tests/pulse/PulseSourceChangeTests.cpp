// A source of the sound server whose description or rate changes stays the
// same device: the recording from it goes on and no unplug is told; only a
// source that is gone is an unplug (label pulse).
#include <gtest/gtest.h>

#include <QLocalSocket>
#include <QTemporaryDir>
#include <atomic>
#include <mutex>

#include "Platform/linux/LinuxParts.h"
#include "ScreenRecorder/audio_routing/SystemOutputRouter.h"
#include "pulse/PulseTestSupport.h"

namespace trovix::testing {
namespace {

class PulseSourceChangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TROVIX_REQUIRE_PULSE();
    ASSERT_TRUE(dir_.isValid());
    std::string why;
    parts_ = makePulseBackend(notifications_, &why);
    ASSERT_TRUE(parts_.capture && parts_.hardware) << why;
    notifications_->observe(DeviceNotification::Kind::DeviceDisconnected, [this](const DeviceNotification& n) {
      std::lock_guard lock(mutex_);
      if (n.device) unplugged_.push_back(n.device->uniqueID());
    });
    notifications_->observe(DeviceNotification::Kind::SessionRuntimeError, [this](const DeviceNotification&) {
      std::lock_guard lock(mutex_);
      ++sessionErrors_;
    });
  }

  CaptureBackend& capture() { return *parts_.capture; }
  AudioHardware& hw() { return *parts_.hardware; }

  bool unplugged(const std::string& uid) {
    std::lock_guard lock(mutex_);
    return std::find(unplugged_.begin(), unplugged_.end(), uid) != unplugged_.end();
  }
  int sessionErrors() {
    std::lock_guard lock(mutex_);
    return sessionErrors_;
  }

  // Changes a source's description through the server's command line (what a
  // sound settings panel, or PipeWire renaming a device, does).
  bool describeSource(const std::string& source, const std::string& description) {
    if (!cli_) {
      const QString socket = dir_.filePath("cli.sock");
      cli_ = std::make_unique<LoadedModule>("module-cli-protocol-unix", QStringList{"socket=" + socket});
      if (!cli_->ok()) return false;
    }
    QLocalSocket link;
    link.connectToServer(dir_.filePath("cli.sock"));
    if (!link.waitForConnected(5000)) return false;
    link.write(QByteArray::fromStdString("update-source-proplist " + source + " device.description=" + description +
                                         "\n"));
    const bool written = link.waitForBytesWritten(5000);
    link.disconnectFromServer();
    return written;
  }

  QTemporaryDir dir_;
  std::shared_ptr<DeviceNotifications> notifications_ = std::make_shared<DeviceNotifications>();
  PulseParts parts_;
  std::unique_ptr<LoadedModule> cli_;
  std::mutex mutex_;
  std::vector<std::string> unplugged_;
  int sessionErrors_ = 0;
};

TEST_F(PulseSourceChangeTest, ARenamedSourceKeepsRecordingAsTheSameDevice) {
  LoadedModule sink("module-null-sink", {"sink_name=TrovixTestRenamed", "format=float32le", "rate=48000",
                                         "channels=2", "sink_properties=device.description=Before"});
  ASSERT_TRUE(sink.ok());
  std::shared_ptr<CaptureDevice> device;
  ASSERT_TRUE(waitUntil([&] { return (device = capture().deviceWithUniqueID("TrovixTestRenamed")) != nullptr; }));

  auto session = capture().makeSession();
  PlatformError error;
  auto input = capture().makeDeviceInput(device, &error);
  ASSERT_TRUE(input) << error.description;
  auto output = capture().makeAudioDataOutput();
  output->setAudioSettings(AudioFormat::float32(48000, 2));
  std::atomic<int64_t> buffers{0};
  output->setSampleBufferDelegate([&](CaptureOutput&, const Ref<SampleBuffer>&) { ++buffers; },
                                  SerialQueue::create("test.pulse.renamed"));
  session->addInput(input);
  session->addOutput(output);
  session->startRunning();
  ASSERT_TRUE(waitUntil([&] { return buffers > 10; }));

  ASSERT_TRUE(describeSource("TrovixTestRenamed.monitor", "Renamed")) << "the server's command line answered";
  ASSERT_TRUE(waitUntil([&] { return device->localizedName() == "Renamed"; }))
      << "the device takes the new description, now " << device->localizedName();
  // Any later event makes the backend look at every source again: the renamed
  // one is still the same source.
  LoadedModule other("module-null-sink", {"sink_name=TrovixTestBystander", "rate=48000", "channels=2"});
  ASSERT_TRUE(other.ok());
  ASSERT_TRUE(waitUntil([&] { return capture().deviceWithUniqueID("TrovixTestBystander") != nullptr; }));

  EXPECT_EQ(capture().deviceWithUniqueID("TrovixTestRenamed"), device) << "one object for the source";
  EXPECT_TRUE(device->isConnected());
  EXPECT_FALSE(unplugged("TrovixTestRenamed"));
  const int64_t before = buffers;
  EXPECT_TRUE(waitUntil([&] { return buffers > before + 10; })) << "the recording goes on";
  EXPECT_TRUE(session->isRunning());
  EXPECT_EQ(sessionErrors(), 0);
  session->stopRunning();

  // Gone is gone.
  sink.unload();
  EXPECT_TRUE(waitUntil([&] { return unplugged("TrovixTestRenamed"); }));
  EXPECT_FALSE(device->isConnected());
}

TEST_F(PulseSourceChangeTest, ASourceWhoseRateChangesIsTheSameDeviceWithAFormatChange) {
  // An idle null sink takes the rate of the first stream played to it; its
  // monitor, the capture device, follows.
  LoadedModule sink("module-null-sink", {"sink_name=TrovixTestRerated", "format=float32le", "rate=44100",
                                         "channels=2", "sink_properties=device.description=Rerated"});
  ASSERT_TRUE(sink.ok());
  std::shared_ptr<CaptureDevice> device;
  ASSERT_TRUE(waitUntil([&] { return (device = capture().deviceWithUniqueID("TrovixTestRerated")) != nullptr; }));
  const auto id = SystemOutputRouter::deviceID(hw(), "TrovixTestRerated");
  ASSERT_TRUE(id);
  ASSERT_EQ(device->activeFormat().audioStreamDescription->sampleRate, 44100);
  std::atomic<int> rateChanges{0};
  auto token = hw().addPropertyListener(*id, AudioHardware::Property::NominalSampleRate, [&] { ++rateChanges; });
  ASSERT_TRUE(token);

  ChildProcess player;
  ASSERT_TRUE(player.start("pacat", {"--playback", "--raw", "--device=TrovixTestRerated", "--format=float32le",
                                     "--rate=48000", "--channels=2", "/dev/zero"}));
  if (!waitUntil([&] { return hw().nominalSampleRate(*id) == 48000.0; }, 15000)) {
    player.stop(5000);
    hw().removePropertyListener(*token);
    GTEST_SKIP() << "this server keeps a sink's rate when a stream of another rate plays";
  }
  EXPECT_TRUE(waitUntil([&] { return rateChanges > 0; })) << "told as the device's rate change";
  EXPECT_TRUE(waitUntil([&] { return device->activeFormat().audioStreamDescription->sampleRate == 48000; }));
  EXPECT_EQ(capture().deviceWithUniqueID("TrovixTestRerated"), device) << "one object for the source";
  EXPECT_TRUE(device->isConnected());
  EXPECT_FALSE(unplugged("TrovixTestRerated"));
  player.stop(5000);
  hw().removePropertyListener(*token);
}

}  // namespace
}  // namespace trovix::testing
