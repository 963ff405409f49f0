#include "ScreenRecorder/finishing/DiskSpace.h"

#include <QStorageInfo>
#include <cerrno>
#include <cmath>
#include <sys/statvfs.h>

#include "Platform/writer/WriterError.h"

extern "C" {
#include <libavutil/error.h>
}

namespace trovix {

std::optional<DiskSpace> readDiskSpace(const std::filesystem::path& folder) {
  struct statvfs st {};
  if (::statvfs(folder.c_str(), &st) != 0) return std::nullopt;
  DiskSpace space;
  space.availableBytes = uint64_t(st.f_bavail) * uint64_t(st.f_frsize);
  const QStorageInfo storage(QString::fromStdString(folder.string()));
  space.name = storage.name().isEmpty() ? storage.rootPath().toStdString() : storage.name().toStdString();
  if (space.name.empty()) space.name = folder.string();
  return space;
}

uint64_t bytesToFinish(const FinishingNeeds& needs) {
  const double index = std::max(0.0, needs.elapsedSeconds) * std::max(0.0, needs.movieSamplesPerSecond) *
                       kIndexBytesPerSample;
  const double writing = std::max(0.0, needs.fillBytesPerSecond) * kSecondsToFinish;
  return kFinishMarginBytes + uint64_t(std::ceil(index + writing));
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

std::string writerFailedSentence(const std::string& label, const std::string& reason,
                                 const std::optional<std::string>& others) {
  return "Trovix can't write the " + label + " any more (" + reason +
         ") — the rest of this recording is missing from that file. The recording is still running and " +
         others.value_or("the other tracks are unaffected") + ".";
}

}  // namespace trovix
