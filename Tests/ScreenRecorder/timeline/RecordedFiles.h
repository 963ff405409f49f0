#pragma once
#include <QString>
#include <optional>
#include <vector>

#include "Platform/media/MediaTime.h"

namespace trovix::timeline::testing {

// Short, small files written by our own asset writer, the way a take writes
// them: a movie with a picture on a frame grid and AAC reference tracks, or a
// 24-bit WAV.
struct MovieSpec {
  int width = 160;
  int height = 90;
  std::optional<MediaTime> frameDuration;  // none: no picture at all
  double seconds = 1.0;
  std::vector<int> soundTracks;            // channels of each AAC track
};

// Writes the movie; false (with a gtest failure) when the writer refused.
bool writeMovie(const QString& path, const MovieSpec& spec);
bool writeWav(const QString& path, int channels, double seconds);

}  // namespace trovix::timeline::testing
