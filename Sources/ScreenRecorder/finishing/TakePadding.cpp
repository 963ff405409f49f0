#include "ScreenRecorder/finishing/TakePadding.h"

#include <cstdio>

#include "Platform/system/Log.h"
#include "ScreenRecorder/finishing/WavPadding.h"

namespace trovix {

std::optional<PaddingEntry> paddingEntry(const std::filesystem::path& file, std::optional<MediaTime> firstSamplePTS,
                                         std::optional<MediaTime> commonStart, std::string trackName) {
  if (!firstSamplePTS || !commonStart) return std::nullopt;
  return PaddingEntry{file, (*firstSamplePTS - *commonStart).seconds(), std::move(trackName)};
}

std::vector<PaddingFailure> padTakeWavFiles(const std::vector<PaddingEntry>& entries, WavFileOps& ops) {
  static const Log healthLog("audio-health");
  std::vector<PaddingFailure> failures;
  for (const PaddingEntry& entry : entries) {
    PaddingResult result = padWavFileWithLeadingSilence(entry.file, entry.gapSeconds, ops);
    if (result.outcome != PaddingResult::Outcome::Failed) continue;
    healthLog.error("leading silence not added to %s (%.3fs): %s", entry.file.filename().string().c_str(),
                    entry.gapSeconds, result.reason.c_str());
    failures.push_back({entry.trackName, entry.gapSeconds, std::move(result.reason)});
  }
  return failures;
}

std::string paddingFailureWarning(const std::vector<PaddingFailure>& failures, bool timelineWithheld) {
  std::string text;
  for (const PaddingFailure& f : failures) {
    char late[64];
    std::snprintf(late, sizeof late, "%.2fs", f.gapSeconds);
    if (!text.empty()) text += ' ';
    text += "The " + f.trackName + " track couldn't be lined up with the rest of the recording (" + f.reason +
            "), so its file starts " + late + " late — move it into place by hand in your editor.";
  }
  if (!text.empty() && timelineWithheld) {
    text += failures.size() == 1 ? " No timeline file was written, as it would place that track wrongly."
                                 : " No timeline file was written, as it would place those tracks wrongly.";
  }
  return text;
}

}  // namespace trovix
