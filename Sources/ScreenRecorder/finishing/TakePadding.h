#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Platform/media/MediaTime.h"
#include "ScreenRecorder/finishing/WavFileOps.h"

namespace trovix {

// One WAV track to pad at the end of a take.
struct PaddingEntry {
  std::filesystem::path file;
  double gapSeconds = 0;
  std::string trackName;  // as the take's warnings name the track
  double maxPadBytes = 4.0e18;  // the most the take's length can need
};

// The most bytes a second of any take track holds (48 kHz, 24-bit, stereo).
inline constexpr double kMaxTrackBytesPerSecond = 48000.0 * 3 * 2;

// The entry for a track whose writer wrote `file`: the gap from the common
// start to its first sample, listed as it is (zero or negative included).
// Nothing without a common start or a first sample. With the take's end, no
// pad longer than the take (from the common start to the end) is made.
std::optional<PaddingEntry> paddingEntry(const std::filesystem::path& file, std::optional<MediaTime> firstSamplePTS,
                                         std::optional<MediaTime> commonStart, std::string trackName,
                                         std::optional<MediaTime> takeEnd = std::nullopt);

// A track whose file could not be padded.
struct PaddingFailure {
  std::string trackName;
  double gapSeconds = 0;
  std::string reason;
};

// Pads every entry, one after another in list order, and returns those that
// failed. Padding files a crash left in the entries' folders are removed
// first. Blocking: runs on a background thread, never the main thread.
std::vector<PaddingFailure> padTakeWavFiles(const std::vector<PaddingEntry>& entries,
                                            WavFileOps& ops = WavFileOps::system());

// The warning about tracks that could not be lined up; empty without failures.
// `timelineWithheld`: a timeline file was wanted and is not written because of
// them.
std::string paddingFailureWarning(const std::vector<PaddingFailure>& failures, bool timelineWithheld);

}  // namespace trovix
