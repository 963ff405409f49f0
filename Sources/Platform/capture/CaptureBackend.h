#pragma once
#include <memory>
#include <string>
#include <vector>

#include "Platform/capture/CaptureDevice.h"
#include "Platform/capture/CaptureSession.h"
#include "Platform/capture/DeviceNotifications.h"
#include "Platform/capture/Permissions.h"

namespace trovix {

// The capture framework of a backend: device discovery, sessions, data
// outputs, permissions and notifications.
class CaptureBackend {
 public:
  virtual ~CaptureBackend() = default;

  // Connected devices of one media type, in discovery order (cameras: built-in
  // first, then external).
  virtual std::vector<std::shared_ptr<CaptureDevice>> devices(MediaType media) = 0;
  // The connected device with this unique id, or nullptr.
  virtual std::shared_ptr<CaptureDevice> deviceWithUniqueID(const std::string& uniqueID) = 0;

  // An input for `device`; nullptr plus `error` when the device cannot be
  // opened (unplugged, or access not granted).
  virtual std::shared_ptr<CaptureDeviceInput> makeDeviceInput(std::shared_ptr<CaptureDevice> device,
                                                              PlatformError* error) = 0;
  virtual std::shared_ptr<CaptureSession> makeSession() = 0;
  virtual std::shared_ptr<AudioDataOutput> makeAudioDataOutput() = 0;
  virtual std::shared_ptr<VideoDataOutput> makeVideoDataOutput() = 0;

  virtual Permissions& permissions() = 0;
  virtual DeviceNotifications& notifications() = 0;
};

}  // namespace trovix
