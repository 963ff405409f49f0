#include "ScreenRecorder/finishing/DiskSpace.h"

#include <QStorageInfo>
#include <cerrno>
#include <cmath>

#include "Platform/writer/WriterError.h"

extern "C" {
#include <libavutil/error.h>
}

namespace trovix {

std::optional<DiskSpace> readDiskSpace(const std::filesystem::path& folder) {
  struct statvfs st {};
  if (::statvfs(folder.c_str(), &st) != 0) return std::nullopt;
  const QStorageInfo storage(QString::fromStdString(folder.string()));
  std::string name = storage.name().isEmpty() ? storage.rootPath().toStdString() : storage.name().toStdString();
  if (name.empty()) name = folder.string();
  return diskSpaceFrom(st, std::move(name));
}

DiskSpace diskSpaceFrom(const struct statvfs& reading, std::string name) {
  DiskSpace space;
  space.name = std::move(name);
  if (reading.f_blocks != 0) space.availableBytes = uint64_t(reading.f_bavail) * uint64_t(reading.f_frsize);
  return space;
}

uint64_t bytesToFinish(const FinishingNeeds& needs) {
  const double index = std::max(0.0, needs.elapsedSeconds) * std::max(0.0, needs.movieSamplesPerSecond) *
                       kIndexBytesPerSample;
  const double writing = std::max(0.0, needs.fillBytesPerSecond) * kSecondsToFinish;
  return kFinishMarginBytes + uint64_t(std::ceil(index + writing));
}

uint64_t bytesToStart(const StartingNeeds& needs) {
  const double seconds = std::max(0.0, needs.secondsUntilMeasured);
  const double rate = std::max(0.0, needs.bytesPerSecond);
  return bytesToFinish({seconds, needs.movieSamplesPerSecond, rate}) + uint64_t(std::ceil(rate * seconds));
}

bool isDiskFullError(const PlatformError& error) {
  if (error.domain == WriterError::kDomain) return error.code == ENOSPC || error.code == EDQUOT;
  if (error.domain == WriterError::kFFmpegDomain) return error.code == AVERROR(ENOSPC) || error.code == AVERROR(EDQUOT);
  return false;
}

std::string diskFullSentence(const std::string& name, bool full) {
  return "The disk \u201C" + name + "\u201D " +
         (full ? "is full, so Trovix stopped the recording."
               : "is almost full, so Trovix stopped the recording while every file could still be finished.");
}

std::string diskTooFullToStartSentence(const std::string& name) {
  return "The disk \u201C" + name +
         "\u201D is almost full, so Trovix didn't start the recording: there isn't room to finish every file. Free "
         "up space on it, or choose another folder to save recordings in.";
}

std::string writerFailedSentence(const std::string& label, const std::string& reason,
                                 const std::optional<std::string>& others) {
  return "Trovix can't write the " + label + " any more (" + reason +
         ") — the rest of this recording is missing from that file. The recording is still running and " +
         others.value_or("the other tracks are unaffected") + ".";
}

}  // namespace trovix
