#include "ScreenRecorder/finishing/TakeChecks.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform/system/Log.h"

namespace trovix {

namespace {

std::string join(const std::vector<std::string>& items, const char* separator) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += separator;
    out += items[i];
  }
  return out;
}

// Counters saturate rather than wrap; so do their sums.
int64_t plus(int64_t a, int64_t b) {
  int64_t sum;
  if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? std::numeric_limits<int64_t>::max() : 0;
  return sum;
}

std::optional<double> finiteSeconds(const std::optional<MediaTime>& t) {
  if (!t) return std::nullopt;
  const double s = t->seconds();
  if (!std::isfinite(s)) return std::nullopt;
  return s;
}

}  // namespace

TakeFindings gatherTakeFindings(const TakeSnapshot& take) {
  TakeFindings f;
  auto name = [&](const AudioTrackSnapshot& t) { return audioTrackName(t.role, take.captureSystemAudioForDaw, t.file); };

  for (const auto& t : take.audioTracks) {
    if (t.armed && !t.firstSamplePTS) f.silentInputs.push_back(name(t));
  }
  f.unconnectedInputs = take.unconnectedInputs;
  f.webcamWithoutPicture = take.webcamArmed && take.webcamFrames == 0;
  for (const auto& c : take.extraCameras) {
    if (c.frames == 0) f.camerasWithoutPicture.push_back(c.label);
  }
  for (const auto& c : take.recordingCameras) {
    f.lastCameraTakeSummary.push_back("last take · " + c.label + ": " + c.writeQueueSummary);
  }

  FrameLossContext context;
  for (const auto& c : take.recordingCameras) context.cameras.push_back({c.name, c.frameWidth, c.frameHeight});
  context.hasScreenInput = take.hasScreenInput;
  context.screenOutputWidth = take.screenOutputWidth;
  context.screenOutputHeight = take.screenOutputHeight;
  context.screenFrameRate = take.screenFrameRate;
  f.remedy = frameLossRemedy(context);

  for (const auto& c : take.recordingCameras) {
    if (auto report = pictureReport(c)) f.pictureReports.push_back(std::move(*report));
  }
  for (const auto& t : take.audioTracks) {
    if (t.armed && t.firstSamplePTS && !t.sawSignal) f.silenceNames.push_back(name(t));
  }

  // Early ends: every audio track against the latest end of any track or the
  // screen. The screen only sets the latest end; cameras take no part.
  std::vector<std::pair<std::string, double>> ends;
  for (const auto& t : take.audioTracks) {
    if (!t.armed) continue;
    if (auto s = finiteSeconds(t.lastSamplePTS)) ends.emplace_back(name(t), *s);
  }
  std::optional<double> latest = finiteSeconds(take.screenEnd);
  for (const auto& [_, end] : ends) latest = latest ? std::max(*latest, end) : end;
  if (latest && !ends.empty()) {
    for (const auto& [trackName, end] : ends) {
      const double shortfall = *latest - end;
      if (shortfall > 1.0) {
        char text[64];
        std::snprintf(text, sizeof text, "%.0f", shortfall);
        f.earlyEnds.push_back(trackName + " (" + text + "s short)");
      }
    }
  }

  for (const auto& t : take.audioTracks) {
    if (t.armed && t.lostAudioGaps > 0) f.lostAudio.push_back(lostAudioEntry(name(t), t.lostAudioGaps, t.lostAudioSeconds));
  }

  f.windowNote = windowResizeNote(take.wasWindowCapture, take.recordingWindowSize, take.currentWindowSize);
  for (const auto& t : take.audioTracks) f.audioDrops = plus(f.audioDrops, t.droppedBufferCount);
  f.screenDrops = take.screenDrops;
  f.lastScreenDropSummary = screenDropSummary(take.screenDropTimes, take.lastScreenBeatSummary);
  f.cameraDrops = take.webcamDrops;
  for (const auto& c : take.extraCameras) f.cameraDrops = plus(f.cameraDrops, c.drops);
  f.takeFolder = take.takeFolder;
  return f;
}

std::string unconnectedInputsSentence(const std::vector<UnconnectedInput>& inputs) {
  std::vector<std::string> rows;
  for (const auto& in : inputs) {
    rows.push_back(in.name.empty() ? "on channel " + std::to_string(in.channel) + " (no name)"
                                   : "\u201C" + in.name + "\u201D");
  }
  std::string list;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i) list += i + 1 == rows.size() ? " and " : ", ";
    list += rows[i];
  }
  return rows.size() == 1 ? "The extra input " + list + " was not recorded because its device was not connected."
                          : "The extra inputs " + list + " were not recorded because their devices were not connected.";
}

bool mayWriteTimeline(const std::vector<std::string>& failures, const std::vector<PaddingFailure>& paddingFailures,
                      const std::vector<std::filesystem::path>& missingFiles) {
  return failures.empty() && paddingFailures.empty() && missingFiles.empty();
}

std::vector<std::filesystem::path> filesNotInPlace(const std::vector<std::filesystem::path>& files) {
  std::vector<std::filesystem::path> missing;
  for (const auto& file : files) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    struct stat st {};
    const bool inPlace = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (fd >= 0) ::close(fd);
    if (!inPlace) missing.push_back(file);
  }
  return missing;
}

std::string missingFilesSentence(const std::vector<std::filesystem::path>& files, const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& file : files) names.push_back("\u201C" + file.filename().string() + "\u201D");
  const bool one = names.size() == 1;
  return std::string(one ? "A file of this recording is missing: " : "Files of this recording are missing: ") +
         naturalList(names, "and") + (one ? " is" : " are") + " no longer in \u201C" + folder.string() +
         "\u201D, so " + (one ? "it was" : "they were") +
         " not saved. The folder was moved, removed or replaced while recording.";
}

std::string lostAudioEntry(const std::string& trackName, int64_t gaps, double seconds) {
  char amount[64];
  const double shown = std::isfinite(seconds) ? std::clamp(seconds, 0.0, 1e15) : 0.0;
  std::snprintf(amount, sizeof amount, shown < 10 ? "%.2fs" : "%.0fs", shown);
  return trackName + " (" + amount + " in " + std::to_string(gaps) + (gaps == 1 ? " gap)" : " gaps)");
}

std::string frameDropSentence(int64_t screenDrops, int64_t cameraDrops, const std::string& remedy, bool externalDrive) {
  const int64_t total = plus(screenDrops, cameraDrops);
  std::string text;
  if (cameraDrops == 0) {
    text = std::to_string(screenDrops) + " screen frame" + (screenDrops == 1 ? "" : "s");
  } else if (screenDrops == 0) {
    text = std::to_string(cameraDrops) + " webcam frame" + (cameraDrops == 1 ? "" : "s");
  } else {
    text = std::to_string(screenDrops) + " screen and " + std::to_string(cameraDrops) + " webcam frames";
  }
  text += total == 1 ? " was" : " were";
  text += " dropped because the encoder couldn't keep up — the video is complete but momentarily less smooth.";
  if (!remedy.empty()) text += " " + remedy;
  if (externalDrive) text += " This recording went to an external drive, so the internal disk may help too.";
  return text;
}

std::vector<std::string> takeWarnings(const TakeFindings& f, const TakeEnd& end, const VolumeQuery& volume) {
  std::vector<std::string> w;
  if (!f.silentInputs.empty()) {
    w.push_back("No audio was captured for: " + join(f.silentInputs, ", ") +
                ". That file is empty — check the device is connected and running.");
  }
  if (!f.unconnectedInputs.empty()) w.push_back(unconnectedInputsSentence(f.unconnectedInputs));
  if (f.webcamWithoutPicture) {
    w.push_back(
        "No video was captured from the webcam — that file has no picture in it. The camera was listed and armed but "
        "sent nothing, check it is switched on and in a mode that sends video, then open the preview to confirm you "
        "can see yourself before recording.");
  }
  if (!f.camerasWithoutPicture.empty()) {
    w.push_back("No video was captured from " + join(f.camerasWithoutPicture, ", ") +
                " — those files have no picture in them. Check each camera is switched on and in a mode that sends "
                "video, and that its preview shows a picture before recording.");
  }
  if (!f.pictureReports.empty()) {
    std::vector<std::string> block;
    for (const auto& r : f.pictureReports) block.push_back(stallSentence(r));
    block.push_back(f.pictureReports.size() == 1
                        ? "If that's a camera, it may have switched off, lost its signal or come unplugged."
                        : "If those are cameras, they may have switched off, lost their signal or come unplugged.");
    w.push_back(join(block, " "));
  }
  if (f.windowNote) w.push_back(*f.windowNote);
  if (!end.paddingFailures.empty()) {
    w.push_back(paddingFailureWarning(end.paddingFailures, end.timelineWanted));
  }
  if (end.timelineSentence) w.push_back(*end.timelineSentence);
  if (!f.earlyEnds.empty()) {
    w.push_back("Recording stopped early on: " + join(f.earlyEnds, ", ") +
                ". Those tracks end before the rest of the recording, so audio is missing from the end — the "
                "recording is incomplete and worth doing again.");
  }
  if (!f.silenceNames.empty()) {
    w.push_back("Recorded silence on: " + join(f.silenceNames, ", ") +
                ". Those files are the right length but every sample is zero — if that wasn't intended, check the "
                "source is playing and that Trovix is routing it.");
  }
  if (!f.lostAudio.empty()) {
    w.push_back("Audio was lost on: " + join(f.lostAudio, ", ") +
                ". The input delivered nothing for that long, so those moments are silent in the files and everything "
                "after them stays in time — check the device's connection, and that the computer isn't overloaded.");
  }
  if (f.audioDrops >= 1) {
    w.push_back(std::to_string(f.audioDrops) + " audio buffer" + (f.audioDrops == 1 ? " was" : "s were") +
                " dropped because a writer couldn't keep up — those tracks may drift slightly against the video.");
  }
  if (plus(f.screenDrops, f.cameraDrops) >= 1) {
    // Only a folder known to be on another kind of disk counts as external.
    const std::optional<bool> internal = volume ? volume(f.takeFolder) : std::nullopt;
    const bool external = internal.has_value() && !*internal;
    w.push_back(frameDropSentence(f.screenDrops, f.cameraDrops, f.remedy, external));
  }
  return w;
}

TakeOutcome composeTakeOutcome(const TakeFindings& findings, const TakeEnd& end, const VolumeQuery& volume) {
  TakeOutcome outcome;
  if (!end.failures.empty() || !end.missingFiles.empty()) {
    std::string text;
    if (!end.failures.empty()) text = "Some tracks failed to save: " + join(end.failures, "; ");
    if (!end.missingFiles.empty()) {
      text += (text.empty() ? "" : ". ") + missingFilesSentence(end.missingFiles, end.takeFolder);
    }
    outcome.lastError = text;
    outcome.statusMessage = "Save failed";
    return outcome;
  }
  outcome.warnings = takeWarnings(findings, end, volume);
  if (outcome.warnings.empty()) {
    outcome.statusMessage = "Saved";
  } else if (end.hideTakeWarnings) {
    static const Log healthLog("audio-health");
    healthLog.error("take warnings hidden from the window: %s", join(outcome.warnings, " ").c_str());
    outcome.statusMessage = "Saved";
  } else {
    outcome.lastError = join(outcome.warnings, " ");
    outcome.statusMessage = "Saved with warnings";
  }
  return outcome;
}

}  // namespace trovix
