#pragma once
#include <memory>

#include "Platform/capture/CaptureDevice.h"
#include "Platform/capture/CaptureSession.h"
#include "ScreenRecorder/core/capture/FrameRateCapWatcher.h"

namespace trovix {

class ScreenRecorderManager;

// Holds a camera on its best format under the frame-rate cap. Main thread;
// returns at once: the device work runs later on the session-control queue.
// With `starting` the session is started there too (also when the device
// cannot be locked). The returned watcher keeps the camera on the format; it
// is null (and nothing is locked) when there is neither a cap nor a format.
std::shared_ptr<FrameRateCapWatcher> holdCameraFormat(ScreenRecorderManager& recorder,
                                                      std::shared_ptr<CaptureSession> session,
                                                      std::shared_ptr<CaptureDevice> device, bool starting);

}  // namespace trovix
