#pragma once
#include <QString>
#include <cstring>
#include <vector>

#include "support/ChildProcess.h"

namespace trovix::testing {

// Decoded samples of one audio stream of a movie, mono at 48 kHz (none when
// ffmpeg could not read it).
inline std::vector<float> movieAudio(const QString& path, int audioIndex) {
  std::vector<float> samples;
  auto out = toolOutput("ffmpeg", {"-v", "error", "-i", path, "-map", "0:a:" + QString::number(audioIndex), "-ac", "1",
                                "-ar", "48000", "-f", "f32le", "-"});
  if (!out) return samples;
  samples.resize(size_t(out->size()) / sizeof(float));
  std::memcpy(samples.data(), out->constData(), samples.size() * sizeof(float));
  return samples;
}

}  // namespace trovix::testing
