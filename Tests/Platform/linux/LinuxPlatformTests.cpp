#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <initializer_list>
#include <thread>

#include "Platform/capture/Platform.h"
#include "Platform/linux/CompositeCaptureBackend.h"
#include "Platform/linux/LinuxParts.h"
#include "Platform/linux/LinuxPlatform.h"
#include "Platform/sim/SimPlatform.h"

namespace trovix {
namespace {

// Puts the named environment variables back as they were.
struct EnvGuard {
  struct Saved {
    std::string name, old;
    bool had;
  };
  std::vector<Saved> saved;
  explicit EnvGuard(std::initializer_list<const char*> names) {
    for (const char* name : names) {
      const char* v = std::getenv(name);
      saved.push_back({name, v ? v : "", v != nullptr});
    }
  }
  ~EnvGuard() {
    for (const auto& s : saved) {
      if (s.had) setenv(s.name.c_str(), s.old.c_str(), 1);
      else unsetenv(s.name.c_str());
    }
  }
};

// Runs the main thread's deliveries until `done`; false after 20 s.
bool waitForEvents(const std::function<bool()>& done) {
  for (int i = 0; i < 4000 && !done(); ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

// Two simulations stand for the two parts, so every call can be traced to the
// part that answered it.
struct TwoParts {
  std::shared_ptr<SimPlatform> audio = SimPlatform::make(SimCatalogue::standard());
  std::shared_ptr<SimPlatform> video = SimPlatform::make(SimCatalogue::standard());
  std::shared_ptr<DeviceNotifications> hub = std::make_shared<DeviceNotifications>();
  std::shared_ptr<CompositeCaptureBackend> backend = std::make_shared<CompositeCaptureBackend>(
      audio->backends()->capture, video->backends()->capture, hub);
};

TEST(CompositeCaptureBackend, DevicesAndPermissionsComeFromThePartOfTheirMediaType) {
  TwoParts p;
  p.video->setAuthorization(MediaType::Video, AuthorizationStatus::Denied);
  p.audio->setAuthorization(MediaType::Video, AuthorizationStatus::Authorized);
  p.audio->setAuthorization(MediaType::Audio, AuthorizationStatus::Authorized);
  p.video->setAuthorization(MediaType::Audio, AuthorizationStatus::Denied);

  EXPECT_EQ(p.backend->devices(MediaType::Video).size(), p.video->capture().devices(MediaType::Video).size());
  EXPECT_EQ(p.backend->devices(MediaType::Audio).size(), p.audio->capture().devices(MediaType::Audio).size());
  EXPECT_EQ(p.backend->permissions().authorizationStatus(MediaType::Video), AuthorizationStatus::Denied);
  EXPECT_EQ(p.backend->permissions().authorizationStatus(MediaType::Audio), AuthorizationStatus::Authorized);

  auto camera = p.video->capture().devices(MediaType::Video).front();
  auto found = p.backend->deviceWithUniqueID(camera->uniqueID());
  EXPECT_EQ(found, camera) << "a camera is looked up in the camera part";
  EXPECT_EQ(p.backend->deviceWithUniqueID("no-such-device"), nullptr);
}

TEST(CompositeCaptureBackend, OneSessionRunsAudioAndVideoInTheirOwnParts) {
  TwoParts p;
  auto mic = p.audio->capture().devices(MediaType::Audio).front();
  auto camera = p.video->capture().devices(MediaType::Video).front();
  auto session = p.backend->makeSession();
  PlatformError error;
  auto micInput = p.backend->makeDeviceInput(mic, &error);
  auto cameraInput = p.backend->makeDeviceInput(camera, &error);
  ASSERT_TRUE(micInput && cameraInput);
  auto audioOut = p.backend->makeAudioDataOutput();
  auto videoOut = p.backend->makeVideoDataOutput();
  ASSERT_TRUE(session->canAddInput(*micInput));
  session->addInput(micInput);
  session->addInput(cameraInput);
  session->addOutput(audioOut);
  session->addOutput(videoOut);
  EXPECT_EQ(session->inputs().size(), 2u);
  EXPECT_EQ(session->outputs().size(), 2u);

  auto queue = SerialQueue::create("test.composite");
  // The counters are shared with the delegates: a buffer delivered while the
  // session stops never counts into a test that has returned.
  auto audioBuffers = std::make_shared<std::atomic<int>>(0);
  auto videoFrames = std::make_shared<std::atomic<int>>(0);
  audioOut->setSampleBufferDelegate([audioBuffers](CaptureOutput&, const Ref<SampleBuffer>&) { ++*audioBuffers; },
                                    queue);
  videoOut->setSampleBufferDelegate([videoFrames](CaptureOutput&, const Ref<SampleBuffer>&) { ++*videoFrames; },
                                    queue);
  session->startRunning();
  EXPECT_TRUE(session->isRunning());
  for (int i = 0; i < 2000 && (audioBuffers->load() < 3 || videoFrames->load() < 3); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  session->stopRunning();
  EXPECT_FALSE(session->isRunning());
  EXPECT_GE(audioBuffers->load(), 3);
  EXPECT_GE(videoFrames->load(), 3);
  queue->drain();

  session->removeInput(*cameraInput);
  EXPECT_EQ(session->inputs().size(), 1u);
}

TEST(CompositeCaptureBackend, ARuntimeErrorOfAPartNamesTheSessionHandedOut) {
  TwoParts p;
  std::vector<std::shared_ptr<CaptureSession>> failed;
  std::vector<std::string> connected;
  p.hub->observe(DeviceNotification::Kind::SessionRuntimeError,
                 [&](const DeviceNotification& n) { failed.push_back(n.session); });
  p.hub->observe(DeviceNotification::Kind::DeviceConnected,
                 [&](const DeviceNotification& n) { connected.push_back(n.device->uniqueID()); });
  PlatformError error;
  auto session = p.backend->makeSession();
  session->addInput(p.backend->makeDeviceInput(p.video->capture().devices(MediaType::Video).front(), &error));
  session->addOutput(p.backend->makeVideoDataOutput());
  auto other = p.backend->makeSession();
  other->addInput(p.backend->makeDeviceInput(p.audio->capture().devices(MediaType::Audio).front(), &error));
  other->addOutput(p.backend->makeAudioDataOutput());
  session->startRunning();
  other->startRunning();

  p.video->failSessionsUsing(p.video->capture().devices(MediaType::Video).front()->uniqueID(),
                             {"test", 1, "the camera failed"});
  ASSERT_TRUE(waitForEvents([&] { return !failed.empty(); }));
  EXPECT_EQ(failed, std::vector<std::shared_ptr<CaptureSession>>{session})
      << "the session handed out, not the camera part's own";
  p.audio->failSessionsUsing(p.audio->capture().devices(MediaType::Audio).front()->uniqueID(),
                             {"test", 2, "the microphone failed"});
  ASSERT_TRUE(waitForEvents([&] { return failed.size() == 2; }));
  EXPECT_EQ(failed[1], other);
  other->stopRunning();
  session->stopRunning();
}

// The real services with nothing behind them: no sound server, an empty
// camera folder, no display. Nothing is made up.
TEST(LinuxPlatform, RealServicesWithoutDevicesShowNoneAndSayWhy) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QDir().mkpath(dir.filePath("dev"));
  EnvGuard env({"PULSE_SERVER", "DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE"});
  setenv("PULSE_SERVER", ("unix:" + dir.filePath("no-server")).toUtf8().constData(), 1);
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("XDG_SESSION_TYPE");
  std::string report;
  auto backends = LinuxPlatform::make(&report, {.cameraFolder = dir.filePath("dev").toStdString()});
  ASSERT_TRUE(backends);
  EXPECT_EQ(backends->name, "linux");
  EXPECT_NE(report.find("screen: unavailable ("), std::string::npos) << report;
  EXPECT_NE(report.find("audio: PulseAudio, not running yet ("), std::string::npos) << report;
  EXPECT_NE(report.find("cameras: V4L2 (0 in "), std::string::npos) << report;
  EXPECT_EQ(report.find("simulated"), std::string::npos) << report;

  EXPECT_TRUE(backends->capture->devices(MediaType::Audio).empty());
  EXPECT_TRUE(backends->capture->devices(MediaType::Video).empty());
  EXPECT_TRUE(backends->audio->devices().empty());
  EXPECT_FALSE(backends->audio->isServiceRunning());
  EXPECT_TRUE(backends->screen->screens().empty());
  std::promise<ScreenCaptureService::ContentResult> answer;
  backends->screen->currentContent({}, [&](ScreenCaptureService::ContentResult r) { answer.set_value(std::move(r)); });
  auto result = answer.get_future().get();
  ASSERT_TRUE(std::holds_alternative<PlatformError>(result));
  EXPECT_NE(std::get<PlatformError>(result).description.find("Screen capture is unavailable"), std::string::npos);
}

TEST(LinuxPlatform, AWaylandSessionRefusesScreenCaptureSayingWhy) {
  struct Case {
    const char* name;
    const char* waylandDisplay;
    const char* sessionType;
  };
  for (const Case& c : {Case{"WAYLAND_DISPLAY set", "wayland-trovix-test", nullptr},
                        Case{"XDG_SESSION_TYPE=wayland", nullptr, "wayland"}}) {
    SCOPED_TRACE(c.name);
    // DISPLAY is left as it is: where XWayland answers, it is refused all the same.
    EnvGuard env({"WAYLAND_DISPLAY", "XDG_SESSION_TYPE"});
    for (auto [name, value] : {std::pair{"WAYLAND_DISPLAY", c.waylandDisplay}, {"XDG_SESSION_TYPE", c.sessionType}}) {
      if (value) setenv(name, value, 1);
      else unsetenv(name);
    }
    std::string why;
    auto screen = makeX11ScreenCapture(std::make_shared<DeviceNotifications>(), &why);
    ASSERT_TRUE(screen) << "a Wayland session gets a service that explains itself";
    EXPECT_TRUE(screen->screens().empty());
    std::promise<ScreenCaptureService::ContentResult> answer;
    screen->currentContent({}, [&](ScreenCaptureService::ContentResult r) { answer.set_value(std::move(r)); });
    auto result = answer.get_future().get();
    ASSERT_TRUE(std::holds_alternative<PlatformError>(result));
    EXPECT_EQ(std::get<PlatformError>(result).description,
              "Screen capture is unavailable on a Wayland session: Trovix records the screen through X11, which sees "
              "Wayland windows as black. Log in to an X11 session to record the screen.");

    auto stream = screen->makeStream(ContentFilter{}, StreamConfiguration{});
    std::promise<std::optional<PlatformError>> started;
    stream->startCapture([&](std::optional<PlatformError> e) { started.set_value(e); });
    auto error = started.get_future().get();
    ASSERT_TRUE(error);
    EXPECT_NE(error->description.find("Screen capture is unavailable on a Wayland session"), std::string::npos);
  }
}

TEST(LinuxPlatform, WithoutAnyDisplayThereIsNoX11ScreenService) {
  EnvGuard env({"DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE"});
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("XDG_SESSION_TYPE");
  std::string why;
  auto screen = makeX11ScreenCapture(std::make_shared<DeviceNotifications>(), &why);
  EXPECT_FALSE(screen);
  EXPECT_NE(why.find("DISPLAY"), std::string::npos) << why;
  EXPECT_FALSE(LinuxPlatform::displayReachable());
}

}  // namespace
}  // namespace trovix
