// The recorder on the sound server as it comes and goes: what the recorder
// shows, not only what reaches the platform.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "Platform/linux/LinuxPlatform.h"
#include "ScreenRecorder/core/manager/RecorderTestSupport.h"
#include "ScreenRecorder/core/take/TakeTestSupport.h"
#include "pulse/PulseTestSupport.h"
#include "support/TestSettings.h"

namespace trovix::testing {
namespace {

// Started as a new user would before the sound server is up: no audio device
// at all (none made up) and the window's notice; the server starting,
// stopping and starting again is followed.
TEST(PulseServerComingAndGoing, TheRecorderShowsTheServersDevicesOnlyWhileItRuns) {
  TROVIX_REQUIRE_PULSE();  // pulseaudio and pactl are here
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  TestSettings settings(home);
  ScopedEnv state("XDG_STATE_HOME", home.filePath("state").toUtf8());
  PrivateSoundServer server;
  ScopedEnv address("PULSE_SERVER", server.address().toUtf8());
  QDir().mkpath(home.filePath("dev"));
  std::string report;
  auto previous = Platform::install(LinuxPlatform::make(
      &report, {.screen = false, .audio = true, .cameras = true, .cameraFolder = home.filePath("dev").toStdString()}));
  EXPECT_NE(report.find("audio: PulseAudio, not running yet"), std::string::npos) << report;
  {
    auto log = std::make_shared<CallLog>();
    RecorderServices services;
    services.overlays = std::make_shared<RecordingOverlays>(log);
    services.monitoring = std::make_shared<WithDeviceEvents<AudioMonitoring>>(log);
    services.routing = std::make_shared<RecordingRouting>(log);
    services.shell = std::make_shared<RecordingShell>();
    ScreenRecorderManager r(services);
    const auto inputs = [&] {
      QStringList ids;
      for (const auto& d : r.availableAudioInputDevices()) ids << QString::fromStdString(d->uniqueID());
      return ids;
    };
    waitUntil([] { return false; }, 300);  // start-up tasks
    EXPECT_FALSE(r.audioServiceRunning());
    EXPECT_TRUE(inputs().isEmpty()) << inputs().join(", ").toStdString();
    EXPECT_TRUE(Platform::audio().devices().empty());

    ASSERT_TRUE(server.start("LaterSink", "Later"));
    EXPECT_TRUE(waitUntil([&] { return r.audioServiceRunning() && inputs() == QStringList{"LaterSink"}; }))
        << inputs().join(", ").toStdString();

    server.stop();
    EXPECT_TRUE(waitUntil([&] { return !r.audioServiceRunning() && inputs().isEmpty(); }))
        << inputs().join(", ").toStdString();

    ASSERT_TRUE(server.start("AgainSink", "Again"));
    EXPECT_TRUE(waitUntil([&] { return r.audioServiceRunning() && inputs() == QStringList{"AgainSink"}; }))
        << inputs().join(", ").toStdString();
    waitUntil([] { return false; }, 100);
  }
  Platform::install(previous);
}

}  // namespace
}  // namespace trovix::testing
