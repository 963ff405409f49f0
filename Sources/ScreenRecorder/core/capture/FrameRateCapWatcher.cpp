#include "ScreenRecorder/core/capture/FrameRateCapWatcher.h"

#include <chrono>
#include <cmath>

#include "ScreenRecorder/core/capture/CameraFormatChoice.h"

namespace trovix {

const Log& FrameRateCapWatcher::log() {
  static const Log l("camera-rate");
  return l;
}

FrameRateCapWatcher::FrameRateCapWatcher(std::shared_ptr<CaptureDevice> device, std::optional<double> cap,
                                         std::optional<CaptureFormat> format, std::shared_ptr<SerialQueue> queue)
    : reasserts_(std::make_shared<DropCounter>()) {
  using namespace std::chrono;
  // The check holds the camera and the counter, never the watcher.
  timer_ = QueueTimer::start(std::move(queue), milliseconds(250), seconds(1), milliseconds(100),
                             [device = std::move(device), cap, format = std::move(format), counter = reasserts_] {
                               check(*device, cap, format, *counter);
                             });
}

FrameRateCapWatcher::~FrameRateCapWatcher() {
  if (timer_) timer_->cancel();
}

void FrameRateCapWatcher::check(CaptureDevice& device, std::optional<double> cap,
                                const std::optional<CaptureFormat>& format, DropCounter& reasserts) {
  if (format && !sameShape(device.activeFormat(), *format)) {
    if (!device.lockForConfiguration()) return;  // the next tick tries again
    device.setActiveFormat(*format);
    if (cap) {
      if (auto d = cappedFrameDuration(*cap, device.activeFormat())) {
        device.setActiveVideoMinFrameDuration(*d);
        device.setActiveVideoMaxFrameDuration(*d);
      }
    }
    device.unlockForConfiguration();
    reasserts.add();
    log().notice("%s had left its chosen format; put back", device.localizedName().c_str());
    return;
  }
  if (!cap) return;
  const auto d = cappedFrameDuration(*cap, device.activeFormat());
  if (!d) return;
  const double current = device.activeVideoMinFrameDuration().seconds();
  if (!(current > 0)) return;
  const double target = d->seconds();
  if (std::fabs(current - target) / target <= 0.01) return;
  if (!device.lockForConfiguration()) return;
  const auto again = cappedFrameDuration(*cap, device.activeFormat());
  if (!again) {
    device.unlockForConfiguration();
    return;
  }
  device.setActiveVideoMinFrameDuration(*again);
  device.setActiveVideoMaxFrameDuration(*again);
  device.unlockForConfiguration();
  reasserts.add();
  log().notice("%s was at %f fps; put back to %f fps", device.localizedName().c_str(), 1.0 / current, 1.0 / target);
}

}  // namespace trovix
