#pragma once
#include <QString>
#include <optional>
#include <vector>

#include "Platform/media/MediaTime.h"
#include "Platform/writer/AssetWriter.h"

namespace trovix {

// What a media file holds, as the timeline export needs it.
struct ProbedVideoTrack {
  int32_t naturalWidth = 0;
  int32_t naturalHeight = 0;
  double nominalFrameRate = 0;           // frames per second, 0 when unknown
  MediaTime minFrameDuration;            // invalid when unknown
  MediaTime timeRangeStart;              // first presentation time
  MediaTime timeRangeDuration;
};

struct ProbedAudioTrack {
  double sampleRate = 0;
  int channels = 0;
};

struct ProbedMedia {
  MediaTime duration;  // of the whole file
  std::vector<ProbedVideoTrack> videoTracks;
  std::vector<ProbedAudioTrack> audioTracks;
};

struct MediaProbe {
  // Reads the file's container and stream headers. Unreadable files give
  // nothing and `error` says why.
  static std::optional<ProbedMedia> probe(const QString& path, PlatformError* error = nullptr);
};

}  // namespace trovix
