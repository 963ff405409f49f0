#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Platform/media/MediaTime.h"

namespace trovix {

// Everything the end-of-take checks read, copied out of the recorder once its
// capture callbacks are detached and drained. The recorder fills it in the
// gathering step, taking and zeroing each counter under that counter's lock.

enum class AudioTrackRole {
  Microphone,
  SystemOrVirtualInput,  // the computer-audio or virtual-input track
  ExtraInput,
};

// An armed extra-input row left out of the take because its device was not
// connected when the take started: no file was made for it.
struct UnconnectedInput {
  std::string name;  // as the user typed it, trimmed; empty when the row has none
  int channel = 1;   // the row's device channel, counted from 1
  friend bool operator==(const UnconnectedInput&, const UnconnectedInput&) = default;
};

struct AudioTrackSnapshot {
  AudioTrackRole role = AudioTrackRole::Microphone;
  std::filesystem::path file;  // the writer's output file
  // The track's active flag (activeMicTrack / activeDawTrack); extra-input
  // tracks are always judged and keep it true.
  bool armed = true;
  std::optional<MediaTime> firstSamplePTS;
  std::optional<MediaTime> lastSamplePTS;
  bool sawSignal = false;
  int64_t droppedBufferCount = 0;
  // Audio the input lost inside the take (silence in its files).
  int64_t lostAudioGaps = 0;
  double lostAudioSeconds = 0;
};

// A stretch in which a camera's picture did not change; seconds from the
// camera's start of the take, no end when it lasted to the end.
struct FrozenStretch {
  double from = 0;
  std::optional<double> to;
};

// One camera of the take (the main webcam first, then the extra cameras).
struct RecordingCameraSnapshot {
  std::string label;  // e.g. "webcam (Cam A)"
  std::string name;   // the device's name
  int64_t frameWidth = 0;   // size of the last delivered frame; 0 when none came
  int64_t frameHeight = 0;
  int64_t frames = 0;       // frames written, those of the stop's flush included
  std::vector<FrozenStretch> frozen;  // taken from its picture watch at the stop time
  std::optional<double> stoppedAt;
  std::string writeQueueSummary;
};

// One extra camera's recording.
struct ExtraCameraSnapshot {
  std::string label;
  int64_t frames = 0;
  int64_t drops = 0;
};

struct WindowSize {
  double width = 0;
  double height = 0;
};

struct TakeSnapshot {
  bool captureSystemAudioForDaw = false;
  // Microphone, then the computer-audio or virtual-input track, then every
  // extra-input track, group by group and track by track; absent tracks left out.
  std::vector<AudioTrackSnapshot> audioTracks;
  std::vector<UnconnectedInput> unconnectedInputs;

  bool webcamArmed = false;  // activeWebcamTrack
  int64_t webcamFrames = 0;
  int64_t webcamDrops = 0;
  std::vector<ExtraCameraSnapshot> extraCameras;
  std::vector<RecordingCameraSnapshot> recordingCameras;

  bool hasScreenInput = false;
  std::optional<int64_t> screenOutputWidth;  // from the screen input's output settings
  std::optional<int64_t> screenOutputHeight;
  int64_t screenFrameRate = 0;
  std::optional<MediaTime> screenEnd;  // end of the last written screen frame
  int64_t screenDrops = 0;
  std::vector<double> screenDropTimes;  // seconds from the take's start
  std::string lastScreenBeatSummary;

  bool wasWindowCapture = false;
  std::optional<WindowSize> recordingWindowSize;  // at the start
  std::optional<WindowSize> currentWindowSize;    // the picked window now, when it can be found

  std::filesystem::path takeFolder;  // where this take's files went
};

}  // namespace trovix
