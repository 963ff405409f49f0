#include "Platform/writer/WriterError.h"

#include <QFileInfo>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <string_view>

#include "Platform/system/StderrLines.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
}

namespace trovix::WriterError {

namespace {
std::string reasonFor(int err) {
  switch (err) {
    case EEXIST: return "the file already exists";
    case ENOSPC: return "the disk is full";
    case EDQUOT: return "the disk quota is used up";
    case ENOENT: return "the folder doesn't exist";
    case ENOTDIR: return "a part of the path isn't a folder";
    case EACCES:
    case EPERM: return "permission was denied";
    case EROFS: return "the disk is read-only";
    case EFBIG: return "the file is too large";
    case EIO: return "an input/output error occurred";
    default: return std::strerror(err);
  }
}
}  // namespace

PlatformError fromErrno(const char* action, const QString& path, int err) {
  std::string name = QFileInfo(path).fileName().toStdString();
  if (name.empty()) name = path.toStdString();
  return {kDomain, err, std::string("Couldn't ") + action + " \xE2\x80\x9C" + name + "\xE2\x80\x9D: " + reasonFor(err) + "."};
}

std::string ffmpegText(int averror) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(averror, buf, sizeof buf);
  return buf;
}

PlatformError fromFFmpeg(const std::string& what, int averror) {
  if (averror < 0 && AVUNERROR(averror) > 0 && AVUNERROR(averror) < 4096) {
    // An errno travelling through FFmpeg: keep its readable reason.
    int err = AVUNERROR(averror);
    if (err == ENOSPC || err == EDQUOT || err == EIO || err == EFBIG)
      return {kDomain, err, "Couldn't " + what + ": " + reasonFor(err) + "."};
  }
  return {kFFmpegDomain, averror, "Couldn't " + what + " (" + ffmpegText(averror) + ")."};
}

namespace {

// FFmpeg's own messages (errors only, see below) take the program's one way
// to standard error, so a writer thread never waits on a reader that stopped
// reading.
void ffmpegMessage(void* context, int level, const char* format, va_list args) {
  if (level > av_log_get_level()) return;
  char line[1024];
  int printPrefix = 1;
  av_log_format_line2(context, level, format, args, line, int(sizeof line), &printPrefix);
  std::string_view text(line);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  if (!text.empty()) StderrLines::push({text});
}

}  // namespace

void quietFFmpegLogging() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (av_log_get_level() == AV_LOG_INFO) av_log_set_level(AV_LOG_ERROR);
    av_log_set_callback(ffmpegMessage);
  });
}

PlatformError make(int code, std::string description) { return {kDomain, code, std::move(description)}; }

}  // namespace trovix::WriterError
