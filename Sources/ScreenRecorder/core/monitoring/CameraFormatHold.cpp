#include "ScreenRecorder/core/monitoring/CameraFormatHold.h"

#include "Platform/system/Defaults.h"
#include "ScreenRecorder/core/capture/CameraFormatChoice.h"
#include "ScreenRecorder/core/manager/ScreenRecorderManager.h"
#include "ScreenRecorder/core/take/SessionControl.h"

namespace trovix {

namespace {

void applyFormatAndCap(CaptureDevice& device, const std::optional<CaptureFormat>& format, std::optional<double> cap) {
  if (format && !sameShape(device.activeFormat(), *format)) device.setActiveFormat(*format);
  if (cap) {
    if (auto d = cappedFrameDuration(*cap, device.activeFormat())) {
      device.setActiveVideoMinFrameDuration(*d);
      device.setActiveVideoMaxFrameDuration(*d);
    }
  }
}

}  // namespace

std::shared_ptr<FrameRateCapWatcher> holdCameraFormat(ScreenRecorderManager& r, std::shared_ptr<CaptureSession> session,
                                                      std::shared_ptr<CaptureDevice> device, bool starting) {
  const auto cap = webcamMaxFrameRate(Defaults::standard());
  const QString uid = QString::fromStdString(device->uniqueID());
  const int32_t maxHeight = r.cameraResolution(uid) == CameraResolution::hd ? 1080 : 2160;
  auto format = bestCameraFormat(*device, cap, maxHeight);
  if (!cap && !format) {
    if (starting) SessionControl::startSession(r, std::move(session));
    return nullptr;
  }
  // Queued before the watcher exists, so its first check sees the hold done.
  r.sessionControlQueue()->async([device, session, format, cap, starting] {
    if (!device->lockForConfiguration()) {
      if (starting && session) session->startRunning();
      return;
    }
    applyFormatAndCap(*device, format, cap);
    if (starting && session) {
      // Still locked: the start must not move the camera off the format.
      session->startRunning();
      applyFormatAndCap(*device, format, cap);
    }
    device->unlockForConfiguration();
  });
  return std::make_shared<FrameRateCapWatcher>(std::move(device), cap, std::move(format), r.sessionControlQueue());
}

}  // namespace trovix
