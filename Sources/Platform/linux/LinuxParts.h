#pragma once
#include <memory>
#include <string>

#include "Platform/audio_hw/AudioHardware.h"
#include "Platform/capture/CaptureBackend.h"
#include "Platform/capture/DeviceNotifications.h"
#include "Platform/screen/ScreenCaptureService.h"

namespace trovix {

// The real backends of the Linux platform, one maker per system service. Each
// returns nullptr and says why in `why` when its service cannot be reached
// here (no X display, no sound server, no camera layer); the platform then
// falls back to the simulated service for that part alone. Every part posts
// its device and screen events to `notifications`, the one centre the
// recorder observes.

// X11: displays, windows and streams.
std::shared_ptr<ScreenCaptureService> makeX11ScreenCapture(std::shared_ptr<DeviceNotifications> notifications,
                                                           std::string* why);

// PulseAudio / PipeWire: audio inputs and their sessions, and the audio
// hardware service (devices, default output, I/O procs).
struct PulseParts {
  std::shared_ptr<CaptureBackend> capture;  // audio devices only
  std::shared_ptr<AudioHardware> hardware;
};
PulseParts makePulseBackend(std::shared_ptr<DeviceNotifications> notifications, std::string* why);

// Video4Linux2: cameras and their sessions.
std::shared_ptr<CaptureBackend> makeV4l2CaptureBackend(std::shared_ptr<DeviceNotifications> notifications,
                                                       std::string* why);

}  // namespace trovix
