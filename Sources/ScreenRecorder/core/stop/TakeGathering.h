#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/media/MediaTime.h"
#include "Platform/writer/AssetWriter.h"
#include "ScreenRecorder/finishing/TakeSnapshot.h"
#include "ScreenRecorder/timeline/TakeFiles.h"

namespace trovix {

class ScreenRecorderManager;
class AudioTrackWriter;

// One writer of the take, with the label its failure is reported under.
struct TakeWriter {
  std::shared_ptr<AssetWriter> writer;
  std::string label;  // "screen recording", "mic track", ... or the WAV file's name
  const AudioTrackWriter* track = nullptr;  // a WAV track: gets a padding entry
  AudioTrackRole role = AudioTrackRole::Microphone;
};

// What the stop reads from the recorder before the reset. Main thread, after
// every capture callback is detached and its queue drained.
struct TakeGathering {
  // Copies what the checks read; each counter of the take is taken (read and
  // zeroed) under its own lock. `stopTime` ends the cameras' picture checks.
  static TakeSnapshot snapshot(ScreenRecorderManager& recorder, const MediaTime& stopTime);
  // What the checks read of one audio track.
  static AudioTrackSnapshot audioSnapshot(const AudioTrackWriter& track, AudioTrackRole role, bool armed);

  // Every writer of the take, in the stop's finishing order: the screen, the
  // microphone, computer audio or the virtual input, the main webcam, the
  // extra cameras, the extra inputs.
  static std::vector<TakeWriter> writers(ScreenRecorderManager& recorder);

  // The take's files for the timeline export, from its writers as they stand;
  // nothing without a screen file path.
  static std::optional<TakeFiles> takeFiles(ScreenRecorderManager& recorder);

  // The session name of a screen file: its name without extension, a
  // trailing "_video" removed once.
  static QString takeName(const QString& videoURL);
};

}  // namespace trovix
