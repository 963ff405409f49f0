#pragma once
#include <QString>
#include <memory>
#include <vector>

#include "Platform/media/MediaTime.h"
#include "Platform/writer/AssetWriter.h"
#include "ScreenRecorder/core/capture/ExtraCameraRecording.h"

namespace trovix {

class ScreenRecorderManager;

// The camera movies of a take being started: the main webcam's (when a webcam
// session is open) and one per running extra camera, in the rigs' order.
// Main thread.
struct TakeCameras {
  std::shared_ptr<AssetWriter> webcamWriter;
  std::shared_ptr<AssetWriterInput> webcamInput;
  std::vector<ExtraCameraRecording> extra;

  // Names, plans and makes every camera writer; the first failure is thrown
  // (the writer maker's error unchanged).
  static TakeCameras make(ScreenRecorderManager& recorder, const QString& videoURL);

  // The camera writers, the main webcam's first.
  std::vector<std::shared_ptr<AssetWriter>> writers() const;
  // The writers to start, with their labels, in start order.
  std::vector<std::pair<std::string, std::shared_ptr<AssetWriter>>> labelledWriters() const;
  int count() const { return int(extra.size()) + (webcamWriter ? 1 : 0); }

  // At the common start: every camera's picture watch and write-queue grid.
  void begin(ScreenRecorderManager& recorder, const MediaTime& start) const;
  // The hand-over: the main webcam's sink and each extra camera's slot (its
  // counters zeroed first) get the inputs.
  void handOver(ScreenRecorderManager& recorder) const;
};

}  // namespace trovix
