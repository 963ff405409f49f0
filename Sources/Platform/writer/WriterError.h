#pragma once
#include <QString>
#include <string>

#include "Platform/writer/AssetWriter.h"

namespace trovix {

// Readable errors of the asset writer and the media probe. The domain tells
// where a code comes from: "trovix.writer" (errno values, or the codes below)
// or "trovix.ffmpeg" (FFmpeg error codes).
namespace WriterError {
inline constexpr const char* kDomain = "trovix.writer";
inline constexpr const char* kFFmpegDomain = "trovix.ffmpeg";

enum Code {
  kUnsupportedInput = 1001,
  kNotConfigured = 1002,
  kEncoderUnavailable = 1003,
  kTooLarge = 1004,
  kUnreadable = 1005,
};

// "Couldn't create “take.wav”: the file already exists." and friends, from errno.
PlatformError fromErrno(const char* action, const QString& path, int err);
// A failure reported by FFmpeg while doing `what`.
PlatformError fromFFmpeg(const std::string& what, int averror);
PlatformError make(int code, std::string description);

// FFmpeg and the encoders report their settings and the files they read at
// INFO level; a recorder has no use for that on standard error. Lowers
// FFmpeg's log level to errors once, unless someone chose a level already.
void quietFFmpegLogging();

// The text FFmpeg gives for an error code.
std::string ffmpegText(int averror);
}  // namespace WriterError

}  // namespace trovix
