#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include "Platform/capture/Platform.h"
#include "Platform/linux/CompositeCaptureBackend.h"
#include "Platform/linux/LinuxParts.h"
#include "Platform/linux/LinuxPlatform.h"
#include "Platform/sim/SimPlatform.h"

namespace trovix {
namespace {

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

TEST(LinuxPlatform, MissingServicesFallBackToTheSimulationAndReportWhy) {
  std::string report;
  auto backends = LinuxPlatform::make(&report);
  ASSERT_TRUE(backends);
  EXPECT_EQ(backends->name, "linux");
  EXPECT_TRUE(backends->capture && backends->screen && backends->audio);
  // Each part says where it comes from on its own line.
  for (const char* part : {"screen: ", "audio: ", "cameras: "}) {
    EXPECT_NE(report.find(part), std::string::npos) << report;
  }
}

TEST(LinuxPlatform, WaylandWithoutXSaysScreenCaptureIsUnavailable) {
  struct Env {
    const char* name;
    std::string old;
    bool had;
  };
  std::vector<Env> saved;
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* v = std::getenv(name);
    saved.push_back({name, v ? v : "", v != nullptr});
  }
  unsetenv("DISPLAY");
  setenv("WAYLAND_DISPLAY", "wayland-trovix-test", 1);
  std::string why;
  auto screen = makeX11ScreenCapture(std::make_shared<DeviceNotifications>(), &why);
  EXPECT_FALSE(LinuxPlatform::displayReachable());
  for (const auto& e : saved) {
    if (e.had) setenv(e.name, e.old.c_str(), 1);
    else unsetenv(e.name);
  }
  ASSERT_TRUE(screen) << "a Wayland session gets a service that explains itself";
  EXPECT_TRUE(screen->screens().empty());
  std::promise<ScreenCaptureService::ContentResult> answer;
  screen->currentContent({}, [&](ScreenCaptureService::ContentResult r) { answer.set_value(std::move(r)); });
  auto result = answer.get_future().get();
  ASSERT_TRUE(std::holds_alternative<PlatformError>(result));
  EXPECT_NE(std::get<PlatformError>(result).description.find("Wayland"), std::string::npos);

  auto stream = screen->makeStream(ContentFilter{}, StreamConfiguration{});
  std::promise<std::optional<PlatformError>> started;
  stream->startCapture([&](std::optional<PlatformError> e) { started.set_value(e); });
  auto error = started.get_future().get();
  ASSERT_TRUE(error);
  EXPECT_NE(error->description.find("unavailable"), std::string::npos) << error->description;
}

TEST(LinuxPlatform, NoDisplayNoWaylandLeavesTheScreenToTheSimulation) {
  const char* d = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  std::string oldD = d ? d : "", oldW = w ? w : "";
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  std::string why;
  auto screen = makeX11ScreenCapture(std::make_shared<DeviceNotifications>(), &why);
  if (d) setenv("DISPLAY", oldD.c_str(), 1);
  if (w) setenv("WAYLAND_DISPLAY", oldW.c_str(), 1);
  EXPECT_FALSE(screen);
  EXPECT_NE(why.find("DISPLAY"), std::string::npos) << why;
}

}  // namespace
}  // namespace trovix
