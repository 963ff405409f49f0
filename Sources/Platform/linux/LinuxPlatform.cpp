#include "Platform/linux/LinuxPlatform.h"

#include <xcb/xcb.h>

#include <cstdlib>

#include "Platform/linux/CompositeCaptureBackend.h"
#include "Platform/linux/LinuxParts.h"
#include "Platform/linux/x11/X11Connection.h"
#include "Platform/linux/x11/X11ScreenCapture.h"
#include "Platform/sim/SimPlatform.h"
#include "Platform/system/Log.h"

namespace trovix {
namespace {

void note(std::string& lines, const std::string& line) { lines += line + "\n"; }

}  // namespace

bool LinuxPlatform::displayReachable() {
  // One connection set-up and nothing more: no extension queries, no threads.
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return false;
  xcb_connection_t* c = connectToX(display, nullptr);
  const bool ok = c && !xcb_connection_has_error(c);
  if (c) xcb_disconnect(c);
  return ok;
}

std::shared_ptr<PlatformBackends> LinuxPlatform::make(std::string* report) { return make(report, Parts{}); }

std::shared_ptr<PlatformBackends> LinuxPlatform::make(std::string* report, Parts real) {
  std::string lines;
  auto hub = std::make_shared<DeviceNotifications>();
  // The capture parts post to a centre of their own: the composite passes
  // their events on, naming the sessions it handed out.
  auto partsHub = std::make_shared<DeviceNotifications>();
  std::shared_ptr<SimPlatform> sim;      // the parts a test did not ask to be real
  std::shared_ptr<SimPlatform> nothing;  // a service without any device
  auto simulated = [&]() -> SimPlatform& {
    if (!sim) sim = SimPlatform::make(SimCatalogue::standard());
    return *sim;
  };
  auto backends = std::make_shared<PlatformBackends>();
  backends->name = "linux";

  if (real.screen) {
    std::string why;
    backends->screen = makeX11ScreenCapture(hub, &why);
    if (std::dynamic_pointer_cast<X11ScreenCapture>(backends->screen)) {
      note(lines, "screen: X11");
    } else if (backends->screen) {
      note(lines, "screen: unavailable (Wayland session)");
    } else {
      note(lines, "screen: unavailable (" + why + ")");
      backends->screen = makeUnavailableScreenCapture("Screen capture is unavailable: " + why + ".");
    }
  } else {
    note(lines, "screen: simulated (not asked for)");
    backends->screen = simulated().backends()->screen;
  }

  std::shared_ptr<CaptureBackend> audioCapture;
  if (real.audio) {
    std::string why;
    auto pulse = makePulseBackend(partsHub, &why, true);
    audioCapture = pulse.capture;
    backends->audio = pulse.hardware;
    if (!pulse.capture) {
      // Not even a main loop to wait with: no audio devices at all, none made up.
      note(lines, "audio: unavailable (" + why + ")");
      nothing = SimPlatform::make(SimCatalogue::empty());
      audioCapture = nothing->backends()->capture;
      backends->audio = nothing->backends()->audio;
    } else if (pulse.hardware->isServiceRunning()) {
      note(lines, "audio: PulseAudio");
    } else {
      note(lines, "audio: PulseAudio, not running yet (" + why + "); connecting when it starts");
    }
  } else {
    note(lines, "audio: simulated (not asked for)");
    audioCapture = simulated().backends()->capture;
    backends->audio = simulated().backends()->audio;
  }

  std::shared_ptr<CaptureBackend> cameras;
  if (real.cameras) {
    auto layer = real.cameraLayer ? real.cameraLayer : V4l2DeviceLayer::system();
    cameras = makeV4l2CaptureBackend(partsHub, layer, real.cameraFolder);
    const auto found = cameras->devices(MediaType::Video).size();
    note(lines, "cameras: V4L2 (" + std::to_string(found) + " in " + real.cameraFolder + ", watching for more)");
  } else {
    note(lines, "cameras: simulated (not asked for)");
    cameras = simulated().backends()->capture;
  }

  backends->capture = std::make_shared<CompositeCaptureBackend>(audioCapture, cameras, hub);
  // One line at launch says which services are real.
  std::string joined;
  for (size_t at = 0, end; (end = lines.find('\n', at)) != std::string::npos; at = end + 1)
    joined += (joined.empty() ? "" : " | ") + lines.substr(at, end - at);
  Log("platform").notice("services: %s", joined.c_str());
  if (report) *report += lines;
  return backends;
}

}  // namespace trovix
