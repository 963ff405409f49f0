#pragma once
// Reading the known content of a pipe source (knownSample) back from a take's
// WAV files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "ScreenRecorder/core/take/WavReadBack.h"
#include "pulse/PulseTestSupport.h"

namespace trovix::testing {

// The frame of the known content a channel's first sample is, searched
// among the frames fed so far; nothing when no frame matches four in a row.
inline std::optional<int64_t> knownFrameOf(const WavReadBack& wav, size_t at, int channel, int64_t fed) {
  if (wav.frames() < at + 4) return std::nullopt;
  for (int64_t m = 0; m < fed; ++m) {
    bool match = true;
    for (size_t i = 0; i < 4 && match; ++i) match = wav.at(at + i, 0) == knownSample(m + int64_t(i), channel);
    if (match) return m;
  }
  return std::nullopt;
}

// Silence in a file where the feed stalled: `length` zero frames at frame `at`,
// before feed frame `feedFrame`.
struct StallSilence {
  size_t at = 0;
  size_t length = 0;
  int64_t feedFrame = 0;
  bool operator==(const StallSilence&) const = default;
};

// Walks a channel's file from `first`, which holds feed frame `frame`: every
// sample must be the feed's, in order, none lost or repeated. The one
// exception is silence where the feeder fell behind real time (`lateFrames`):
// the source went without audio for a while, then got the backlog at once, and
// its clock moved on meanwhile, so the recorder's stamps jump and the buffer
// in hand ends in silence. The feed must go on right after it, within a second
// of the stall (the reader checks the server's clock every fifty reads).
// Returns the silences; a sample that fits neither counts as a mismatch.
inline std::vector<StallSilence> feedInPlace(const WavReadBack& wav, size_t first, int64_t frame, int channel,
                                      const std::vector<int64_t>& lateFrames, int* mismatches) {
  const auto afterStall = [&](int64_t at) {
    return std::any_of(lateFrames.begin(), lateFrames.end(), [at](int64_t late) { return late <= at && at - late <= 48000; });
  };
  std::vector<StallSilence> silences;
  int64_t expected = frame;
  for (size_t i = first; i < wav.frames();) {
    if (wav.at(i, 0) == knownSample(expected, channel)) {
      ++i;
      ++expected;
      continue;
    }
    size_t zeros = 0;
    while (i + zeros < wav.frames() && wav.at(i + zeros, 0) == 0.f) ++zeros;
    const bool resumes = i + zeros < wav.frames() && wav.at(i + zeros, 0) == knownSample(expected, channel);
    if (zeros > 0 && resumes && afterStall(expected)) {
      silences.push_back({i, zeros, expected});
      i += zeros;
      continue;
    }
    if (++*mismatches <= 3)
      ADD_FAILURE() << "frame " << i << ": " << wav.at(i, 0) << " != " << knownSample(expected, channel) << " ("
                    << zeros << " zero frames here)";
    ++i;
    ++expected;
  }
  return silences;
}

}  // namespace trovix::testing
