#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ScreenRecorder/finishing/TakePadding.h"
#include "ScreenRecorder/finishing/TakeSentences.h"
#include "ScreenRecorder/finishing/TakeSnapshot.h"
#include "ScreenRecorder/finishing/VolumeLocation.h"

namespace trovix {

// What the checks found in one take, kept from the gathering step (before the
// recording state is reset) to the outcome (after padding and the timeline).
struct TakeFindings {
  std::vector<std::string> silentInputs;  // tracks that received no sample at all
  std::vector<UnconnectedInput> unconnectedInputs;  // armed rows that got no file
  bool webcamWithoutPicture = false;
  std::vector<std::string> camerasWithoutPicture;  // extra cameras' labels
  std::string remedy;                               // frameLossRemedy(), maybe empty
  std::vector<PictureReport> pictureReports;
  std::vector<std::string> silenceNames;  // tracks whose every sample was zero
  std::vector<std::string> earlyEnds;     // "microphone (3s short)"
  std::vector<std::string> lostAudio;     // "microphone (0.30s in 1 gap)"
  std::optional<std::string> windowNote;
  int64_t audioDrops = 0;
  int64_t screenDrops = 0;
  int64_t cameraDrops = 0;
  std::filesystem::path takeFolder;

  // For the diagnostics report.
  std::vector<std::string> lastCameraTakeSummary;
  std::string lastScreenDropSummary;
};

// Judges every track of a finished take. Logs each camera picture report.
TakeFindings gatherTakeFindings(const TakeSnapshot& take);

// What the stop adds after the gathering step.
struct TakeEnd {
  std::vector<std::string> failures;  // writers that ended failed: "<label> (<reason>)"
  // Files the writers finished that are not where the take put them (their
  // folder removed or replaced during the take), and that folder.
  std::vector<std::filesystem::path> missingFiles;
  std::filesystem::path takeFolder;
  std::vector<PaddingFailure> paddingFailures;
  // A timeline file was wanted: an editor is chosen and the take has files.
  bool timelineWanted = false;
  std::optional<std::string> timelineSentence;  // the timeline export threw
  bool hideTakeWarnings = false;
};

// A timeline file is written only when every track was saved and lined up:
// it would otherwise place a track wrongly.
// The warning for armed extra-input rows whose device was not connected: each
// row by the name the user gave it, or by its channel when it has none.
std::string unconnectedInputsSentence(const std::vector<UnconnectedInput>& inputs);

bool mayWriteTimeline(const std::vector<std::string>& failures, const std::vector<PaddingFailure>& paddingFailures,
                      const std::vector<std::filesystem::path>& missingFiles = {});

// The files of `files` that are not a readable regular file at their path
// (blocking: stats and opens each; never on the main thread).
std::vector<std::filesystem::path> filesNotInPlace(const std::vector<std::filesystem::path>& files);

// The sentence about finished files that are gone from `folder`.
std::string missingFilesSentence(const std::vector<std::filesystem::path>& files, const std::filesystem::path& folder);

// The final status and, when set, the new text of lastError (when not set,
// lastError keeps what it held).
struct TakeOutcome {
  std::string statusMessage;
  std::optional<std::string> lastError;
  std::vector<std::string> warnings;  // shown or hidden
};

// The warnings of the take, in their fixed order.
std::vector<std::string> takeWarnings(const TakeFindings& findings, const TakeEnd& end, const VolumeQuery& volume);

TakeOutcome composeTakeOutcome(const TakeFindings& findings, const TakeEnd& end,
                               const VolumeQuery& volume = [](const std::filesystem::path& folder) {
                                 return volumeIsInternal(folder);
                               });

// How a track that lost audio is listed: "microphone (0.30s in 1 gap)".
std::string lostAudioEntry(const std::string& trackName, int64_t gaps, double seconds);

// The frame-drop warning.
std::string frameDropSentence(int64_t screenDrops, int64_t cameraDrops, const std::string& remedy, bool externalDrive);

}  // namespace trovix
