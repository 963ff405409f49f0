#pragma once
#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "Platform/capture/CaptureSession.h"
#include "ScreenRecorder/core/devices/AudioPropertyWatcher.h"

namespace trovix {

// One running extra-input monitor session (one per device).
struct ExtraPreview {
  QString deviceID;
  std::shared_ptr<CaptureSession> session;
  std::shared_ptr<AudioDataOutput> dataOutput;
};

// The always-running audio monitor sessions: the microphone, the DAW slot
// (computer audio or the other virtual input) and one per extra-input device.
// Main thread only.
struct AudioMonitorState {
  std::shared_ptr<CaptureSession> micPreviewSession;
  std::shared_ptr<AudioDataOutput> micPreviewDataOutput;
  std::optional<QString> micPreviewDeviceID;  // none forces the next set-up to rebuild
  std::unique_ptr<DeviceSampleRateWatcher> micSampleRateWatcher;

  std::shared_ptr<CaptureSession> dawPreviewSession;
  std::shared_ptr<AudioDataOutput> dawPreviewDataOutput;
  std::optional<QString> dawPreviewDeviceID;
  std::unique_ptr<DeviceSampleRateWatcher> dawSampleRateWatcher;

  std::vector<ExtraPreview> extraPreviews;
  // Extra-input sessions that failed while a take ran: kept until the take is
  // over, then built anew by the next set-up of the extra inputs.
  std::vector<std::shared_ptr<CaptureSession>> failedExtraSessions;
};

}  // namespace trovix
