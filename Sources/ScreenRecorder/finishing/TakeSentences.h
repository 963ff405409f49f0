#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ScreenRecorder/finishing/TakeSnapshot.h"

namespace trovix {

// The wording of the end-of-take findings and the diagnostics lines.

// Items joined with ", " and a final conjunction: "a, b and c"; "a or b".
std::string naturalList(const std::vector<std::string>& items, std::string_view conjunction);

// What frameLossRemedy() looks at.
struct FrameLossContext {
  struct Camera {
    std::string name;
    int64_t frameWidth = 0;
    int64_t frameHeight = 0;
  };
  std::vector<Camera> cameras;  // the cameras of the take, in order
  bool hasScreenInput = false;
  std::optional<int64_t> screenOutputWidth;
  std::optional<int64_t> screenOutputHeight;
  int64_t screenFrameRate = 0;
};

// "To keep every frame, …" advice, or the empty string.
std::string frameLossRemedy(const FrameLossContext& context);

// A camera whose picture froze or stopped.
struct PictureReport {
  std::string label;
  std::vector<FrozenStretch> frozen;
  std::optional<double> stoppedAt;
};

// The report of one camera, logged; nothing when it wrote no frame or its
// picture neither froze nor stopped.
std::optional<PictureReport> pictureReport(const RecordingCameraSnapshot& camera);

// "Webcam (Cam A) froze from 0:12 to 0:15, and stopped sending a picture at 1:40."
std::string stallSentence(const PictureReport& report);

// The note about a captured window that changed size, when it did by more
// than 4 points.
std::optional<std::string> windowResizeNote(bool wasWindowCapture, std::optional<WindowSize> atStart,
                                            std::optional<WindowSize> now);

// The diagnostics line about the take's dropped screen frames.
std::string screenDropSummary(const std::vector<double>& dropTimes, const std::string& lastScreenBeatSummary);

// The diagnostics line about the screen pacer's totals at `screenFrameRate`.
std::string screenBeatSummary(int64_t screenFrameRate, int64_t repeated, int64_t leftOut, int64_t skipped);

// One entry of the stop's failure list: "<label> (<reason>)".
std::string finishFailureEntry(const std::string& label, const std::optional<std::string>& errorDescription);

// The warning about a timeline file that could not be written, for the
// editor's stored value ("finalCut", "resolve", "premiere"); also logs it.
std::string timelineFailureSentence(std::string_view editor, const std::string& errorDescription);

// How the sentences name an audio track.
std::string audioTrackName(AudioTrackRole role, bool captureSystemAudioForDaw, const std::filesystem::path& file);

// A time within a take as "m:ss" or "h:mm:ss", rounded to the second.
std::string takeTimecode(double seconds);

}  // namespace trovix
