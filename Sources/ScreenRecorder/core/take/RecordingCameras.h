#pragma once
#include <QString>
#include <memory>
#include <vector>

#include "Platform/writer/AssetWriter.h"
#include "ScreenRecorder/core/capture/CameraWriteQueue.h"
#include "ScreenRecorder/core/capture/DeliveredFrameSize.h"
#include "ScreenRecorder/core/capture/DropCounter.h"
#include "ScreenRecorder/core/capture/ExtraCameraTap.h"
#include "ScreenRecorder/core/capture/PictureWatch.h"

namespace trovix {

class ScreenRecorderManager;

// One camera of the running take, as the checks, the health watchdog, the
// disconnect handler and the diagnostics see it. Refers to the capture
// queues' own objects (each guarded by its own lock); rebuilt on every use and
// valid while the recorder and the take's rigs live.
struct RecordingCamera {
  QString label;  // "webcam (" + name + ")", or the extra camera's writer label
  QString name;
  QString deviceID;
  DeliveredFrameSize* frameSize = nullptr;
  PictureWatch* picture = nullptr;
  DropCounter* frames = nullptr;
  DropCounter* drops = nullptr;
  CameraWriteQueue* writeQueue = nullptr;
  std::shared_ptr<ExtraCameraTap> tap;  // keeps an extra camera's objects alive
  std::shared_ptr<AssetWriter> writer;  // the camera's movie
};

// The cameras of the running take: the main webcam when it is recorded, then
// the extra cameras in the order of their writers. Empty outside a take.
// Main thread.
std::vector<RecordingCamera> recordingCameras(ScreenRecorderManager& recorder);

}  // namespace trovix
