#pragma once
#include <optional>

#include "Platform/media/MediaTime.h"
#include "ScreenRecorder/finishing/TakeSnapshot.h"
#include "ScreenRecorder/timeline/TakeFiles.h"

namespace trovix {

class ScreenRecorderManager;

// What the stop reads from the recorder before the reset. Main thread, after
// every capture callback is detached and its queue drained.
struct TakeGathering {
  // Copies what the checks read; each counter of the take is taken (read and
  // zeroed) under its own lock. `stopTime` ends the cameras' picture checks.
  static TakeSnapshot snapshot(ScreenRecorderManager& recorder, const MediaTime& stopTime);

  // The take's files for the timeline export, from its writers as they stand;
  // nothing without a screen file path.
  static std::optional<TakeFiles> takeFiles(ScreenRecorderManager& recorder);

  // The session name of a screen file: its name without extension, a
  // trailing "_video" removed once.
  static QString takeName(const QString& videoURL);
};

}  // namespace trovix
