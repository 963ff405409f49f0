#pragma once
#include <memory>
#include <optional>

#include "Platform/capture/CaptureDevice.h"
#include "Platform/dispatch/SerialQueue.h"
#include "Platform/system/Log.h"
#include "ScreenRecorder/core/capture/DropCounter.h"

namespace trovix {

// Keeps a running camera on its chosen format and under its frame-rate cap:
// 0.25 s after creation and then every second (on the given queue) it puts
// back a format the camera left, or a frame rate more than 1 % off the cap,
// counting and logging each put-back. Releasing the watcher stops the check.
class FrameRateCapWatcher {
 public:
  FrameRateCapWatcher(std::shared_ptr<CaptureDevice> device, std::optional<double> cap,
                      std::optional<CaptureFormat> format, std::shared_ptr<SerialQueue> queue);
  ~FrameRateCapWatcher();
  FrameRateCapWatcher(const FrameRateCapWatcher&) = delete;
  FrameRateCapWatcher& operator=(const FrameRateCapWatcher&) = delete;

  // How many times the camera was put back.
  DropCounter& reasserts() { return *reasserts_; }

  static const Log& log();

  // One check, as each tick runs it (exposed for the owner's own schedule).
  static void check(CaptureDevice& device, std::optional<double> cap, const std::optional<CaptureFormat>& format,
                    DropCounter& reasserts);

 private:
  std::shared_ptr<DropCounter> reasserts_;
  std::shared_ptr<QueueTimer> timer_;
};

}  // namespace trovix
