#pragma once
#include <QString>
#include <memory>
#include <optional>

#include "Platform/capture/CaptureDevice.h"
#include "Platform/writer/AssetWriter.h"
#include "ScreenRecorder/core/capture/DeliveredFrameSize.h"

namespace trovix {

struct WebcamRecordingWriter {
  std::shared_ptr<AssetWriter> writer;
  std::shared_ptr<AssetWriterInput> input;
};

// One camera's movie: a QuickTime writer with one real-time H.264 input
// (BT.709, fit inside, width × height × 4.5 bits a second), sized from the
// frames the camera really delivers, else from its active format. Throws the
// writer's PlatformError unchanged when the file cannot be made, and
// RecordingError::cannotConfigureWriter when the input cannot be added.
WebcamRecordingWriter makeWebcamRecordingWriter(const CaptureDevice& device, const QString& movURL,
                                                std::optional<FrameSize> deliveredSize);

}  // namespace trovix
