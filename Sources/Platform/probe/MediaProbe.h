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

// How much of a file a probe reads.
enum class ProbeDepth {
  // QuickTime movies: the movie header without its per-sample tables, so the
  // probe takes the same time however long the movie is; a movie that cannot
  // be read this way (fragments, an unusual layout) is read in full. Other
  // files: as Index.
  Header,
  // The container's headers with the whole sample index (FFmpeg's own open).
  Index,
};

struct MediaProbe {
  // Reads the file's container and stream headers. Unreadable files give
  // nothing and `error` says why. Both depths measure a file the same way.
  static std::optional<ProbedMedia> probe(const QString& path, PlatformError* error = nullptr,
                                          ProbeDepth depth = ProbeDepth::Header);
};

}  // namespace trovix
