#pragma once
#include <memory>
#include <string>

#include "Platform/audio_hw/AudioHardware.h"
#include "Platform/capture/CaptureBackend.h"
#include "Platform/capture/DeviceNotifications.h"
#include "Platform/linux/v4l2/V4l2DeviceLayer.h"
#include "Platform/screen/ScreenCaptureService.h"

namespace trovix {

// The real backends of the Linux platform, one maker per system service.
// Every part posts its device and screen events to `notifications`.

// X11: displays, windows and streams. On a Wayland session (WAYLAND_DISPLAY
// set, or XDG_SESSION_TYPE=wayland) a service that refuses every capture,
// saying why, even where XWayland answers: it would show Wayland windows as
// black. Without any display: nullptr, and why.
std::shared_ptr<ScreenCaptureService> makeX11ScreenCapture(std::shared_ptr<DeviceNotifications> notifications,
                                                           std::string* why);
// A screen service without displays whose queries and streams fail with
// `reason`.
std::shared_ptr<ScreenCaptureService> makeUnavailableScreenCapture(std::string reason);

// PulseAudio / PipeWire: audio inputs and their sessions, and the audio
// hardware service (devices, default output, I/O procs).
struct PulseParts {
  std::shared_ptr<CaptureBackend> capture;  // audio devices only
  std::shared_ptr<AudioHardware> hardware;
};
// Empty (and why) when no server answers; unless `lasting`, where the parts
// are made anyway, without devices until a server answers (`why` then says
// why there is none now), and reconnect whenever the server comes back.
PulseParts makePulseBackend(std::shared_ptr<DeviceNotifications> notifications, std::string* why,
                            bool lasting = false);

// Video4Linux2: cameras and their sessions, from the `videoN` nodes of
// `folder` (through `layer`: the system's, or a fake one), watched for cameras
// coming and going also while there is none.
std::shared_ptr<CaptureBackend> makeV4l2CaptureBackend(std::shared_ptr<DeviceNotifications> notifications,
                                                       std::shared_ptr<V4l2DeviceLayer> layer,
                                                       const std::string& folder);

}  // namespace trovix
