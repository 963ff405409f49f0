#pragma once
// Reading a feeder's known content back from a take's WAV file, sample by
// sample: where the feed starts in the file, and every place the file parts
// from it (silence, frames left out or written twice, samples that are no
// frame of the feed).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "ScreenRecorder/core/take/WavReadBack.h"
#include "e2e/x11/ClickFeeder.h"

namespace trovix::testing::pulsetake {

// A sample as a 24-bit file holds it.
inline float in24Bits(float x) {
  return float(std::clamp(std::round(double(x) * 8388608.0), -8388608.0, 8388607.0) / 8388608.0);
}

// How one channel of a feed came back in a mono file.
struct FeedWalk {
  size_t frames = 0;              // the file's length
  size_t head = 0;                // zero frames before the feed's first in the file
  std::optional<int64_t> first;   // the feed frame the file's first fed sample is
  int64_t last = -1;              // the feed frame its last sample is
  int64_t zeroRuns = 0;           // runs of zeros after the head
  size_t zeroFrames = 0, longestZeros = 0;
  int64_t missing = 0;            // feed frames the file leaves out
  int64_t repeated = 0;           // feed frames the file holds twice
  int64_t strays = 0;             // samples that are no frame of the feed nearby
  std::vector<std::string> faults;  // the first few, in words

  void print(const char* name) const {
    std::printf("%s: %zu frames, %.2f ms of zeros at the head, feed frames %lld..%lld; %lld runs of zeros "
                "(%.2f ms, the longest %.2f ms), %lld frames missing, %lld repeated, %lld stray samples\n",
                name, frames, double(head) * 1e3 / kRate, static_cast<long long>(first.value_or(-1)),
                static_cast<long long>(last), static_cast<long long>(zeroRuns), double(zeroFrames) * 1e3 / kRate,
                double(longestZeros) * 1e3 / kRate, static_cast<long long>(missing),
                static_cast<long long>(repeated), static_cast<long long>(strays));
    for (const auto& fault : faults) std::printf("  %s\n", fault.c_str());
  }
};

// Walks channel 0 of `wav`, which records `channel` of the feed, from its
// first sound on. `around` is the feed frame the file should start near;
// every sample must then be the next frame of the feed.
inline FeedWalk walkFeed(const WavReadBack& wav, const ClickFeeder& feeder, int channel, int64_t around) {
  FeedWalk walk;
  walk.frames = wav.frames();
  const auto fits = [&](size_t at, int64_t frame) {
    return frame >= 0 && wav.at(at, 0) == in24Bits(feeder.sample(frame, channel));
  };
  // The feed frame the file holds at `at` and the three after it, nearest to
  // `near` within two seconds.
  const auto locate = [&](size_t at, int64_t near) -> std::optional<int64_t> {
    if (at + 4 > walk.frames) return std::nullopt;
    const auto holds = [&](int64_t frame) {
      for (size_t i = 0; i < 4; ++i)
        if (!fits(at + i, frame + int64_t(i))) return false;
      return true;
    };
    for (int64_t d = 0; d <= 2 * kRate; ++d) {
      if (holds(near + d)) return near + d;
      if (d > 0 && holds(near - d)) return near - d;
    }
    return std::nullopt;
  };
  const auto note = [&](size_t at, const std::string& what) {
    if (walk.faults.size() < 6) {
      char where[48];
      std::snprintf(where, sizeof where, "at %.4f s (frame %zu): ", double(at) / kRate, at);
      walk.faults.push_back(where + what);
    }
  };

  while (walk.head < walk.frames && wav.at(walk.head, 0) == 0.0f) ++walk.head;
  walk.first = locate(walk.head, around);
  if (!walk.first) {
    note(walk.head, "no frame of the feed within 2 s of the one expected");
    return walk;
  }
  int64_t expected = *walk.first;
  for (size_t i = walk.head; i < walk.frames;) {
    if (fits(i, expected)) {
      walk.last = expected++;
      ++i;
      continue;
    }
    size_t zeros = 0;
    while (i + zeros < walk.frames && wav.at(i + zeros, 0) == 0.0f) ++zeros;
    if (zeros > 0) {
      ++walk.zeroRuns;
      walk.zeroFrames += zeros;
      walk.longestZeros = std::max(walk.longestZeros, zeros);
      note(i, std::to_string(zeros) + " zero frames (" + std::to_string(double(zeros) * 1e3 / kRate) + " ms)");
      i += zeros;
      if (i >= walk.frames || fits(i, expected)) continue;
    }
    // Past a few stray samples the file is taken as noise: no more searching.
    if (const auto next = walk.strays < 32 ? locate(i, expected) : std::nullopt) {
      if (*next > expected) {
        walk.missing += *next - expected;
        note(i, "the feed goes on " + std::to_string(*next - expected) + " frames later than it left off");
      } else {
        walk.repeated += expected - *next;
        note(i, "the feed goes back " + std::to_string(expected - *next) + " frames");
      }
      expected = *next;
      continue;
    }
    ++walk.strays;
    note(i, "a sample of " + std::to_string(wav.at(i, 0)) + " where feed frame " + std::to_string(expected) +
                " (" + std::to_string(feeder.sample(expected, channel)) + ") belongs");
    ++i;
    ++expected;
  }
  return walk;
}

}  // namespace trovix::testing::pulsetake
