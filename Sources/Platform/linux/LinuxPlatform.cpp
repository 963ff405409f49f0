#include "Platform/linux/LinuxPlatform.h"

#include <xcb/xcb.h>

#include <cstdlib>

#include "Platform/linux/CompositeCaptureBackend.h"
#include "Platform/linux/LinuxParts.h"
#include "Platform/linux/x11/X11Connection.h"
#include "Platform/sim/SimPlatform.h"
#include "Platform/system/Log.h"

namespace trovix {
namespace {

// The simulated parts stand in for what is missing; their events reach the
// platform's own centre.
struct Fallback {
  std::shared_ptr<DeviceNotifications> hub;
  std::shared_ptr<SimPlatform> sim;

  SimPlatform& get() {
    if (!sim) {
      sim = SimPlatform::make(SimCatalogue::standard());
      auto& own = sim->capture().notifications();
      for (auto kind : {DeviceNotification::Kind::DeviceConnected, DeviceNotification::Kind::DeviceDisconnected,
                        DeviceNotification::Kind::SessionRuntimeError,
                        DeviceNotification::Kind::ScreenParametersChanged}) {
        own.observe(kind, [hub = hub](const DeviceNotification& n) { hub->post(n); });
      }
    }
    return *sim;
  }
};

void note(std::string* report, const std::string& line) {
  Log("platform").info("%s", line.c_str());
  if (report) *report += line + "\n";
}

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
  auto hub = std::make_shared<DeviceNotifications>();
  Fallback fallback{hub, nullptr};
  auto backends = std::make_shared<PlatformBackends>();
  backends->name = "linux";

  std::string why;
  if (real.screen) {
    backends->screen = makeX11ScreenCapture(hub, &why);
  } else {
    why = "not asked for";
  }
  if (backends->screen) {
    note(report, "screen: X11");
  } else {
    note(report, "screen: simulated (" + why + ")");
    backends->screen = fallback.get().backends()->screen;
  }

  why.clear();
  auto pulse = real.audio ? makePulseBackend(hub, &why) : PulseParts{};
  if (!real.audio) why = "not asked for";
  std::shared_ptr<CaptureBackend> audioCapture = pulse.capture;
  if (pulse.capture && pulse.hardware) {
    note(report, "audio: PulseAudio");
    backends->audio = pulse.hardware;
  } else {
    note(report, "audio: simulated (" + why + ")");
    audioCapture = fallback.get().backends()->capture;
    backends->audio = fallback.get().backends()->audio;
  }

  why.clear();
  auto cameras = real.cameras ? makeV4l2CaptureBackend(hub, &why) : nullptr;
  if (!real.cameras) why = "not asked for";
  if (cameras) {
    note(report, "cameras: V4L2");
  } else {
    note(report, "cameras: simulated (" + why + ")");
    cameras = fallback.get().backends()->capture;
  }

  backends->capture = std::make_shared<CompositeCaptureBackend>(audioCapture, cameras, hub);
  return backends;
}

}  // namespace trovix
