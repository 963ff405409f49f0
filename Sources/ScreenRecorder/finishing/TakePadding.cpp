#include "ScreenRecorder/finishing/TakePadding.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "Platform/system/Log.h"
#include "ScreenRecorder/finishing/WavPadding.h"

namespace trovix {

std::optional<PaddingEntry> paddingEntry(const std::filesystem::path& file, std::optional<MediaTime> firstSamplePTS,
                                         std::optional<MediaTime> commonStart, std::string trackName,
                                         std::optional<MediaTime> takeEnd) {
  if (!firstSamplePTS || !commonStart) return std::nullopt;
  PaddingEntry entry{file, (*firstSamplePTS - *commonStart).seconds(), std::move(trackName)};
  if (takeEnd) {
    // One frame of slack for the rounding of the gap to whole frames.
    const double takeSeconds = std::max(0.0, (*takeEnd - *commonStart).seconds());
    entry.maxPadBytes = takeSeconds * kMaxTrackBytesPerSecond + 6;
  }
  return entry;
}

std::vector<PaddingFailure> padTakeWavFiles(const std::vector<PaddingEntry>& entries, WavFileOps& ops) {
  static const Log healthLog("audio-health");
  std::vector<PaddingFailure> failures;
  std::set<std::filesystem::path> folders;
  for (const PaddingEntry& entry : entries) folders.insert(entry.file.parent_path());
  for (const auto& folder : folders) {
    if (int n = removeStalePaddingFiles(folder))
      healthLog.notice("removed %d padding file(s) left by an earlier run in %s", n, folder.string().c_str());
  }
  for (const PaddingEntry& entry : entries) {
    PaddingResult result = padWavFileWithLeadingSilence(entry.file, entry.gapSeconds, ops, entry.maxPadBytes);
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
