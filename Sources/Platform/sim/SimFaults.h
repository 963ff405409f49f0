#pragma once
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace trovix {

// Fault switches of one simulated source (display, camera or audio device).
// Not locked: owned by a state object whose lock guards it.
struct SimFaults {
  // The first buffer after a start comes this much later than it would.
  int64_t startDelayNanos = 0;
  // Spans [from, until) of host time in which the source delivers nothing.
  std::vector<std::pair<int64_t, int64_t>> stalls;
  // Frames are captured up to this long before they are delivered: each
  // frame's presentation time is its delivery instant minus a pseudo-random
  // (but repeatable) amount in [0, jitter].
  int64_t jitterNanos = 0;

  // The capture-time offset of frame `k` (0 without jitter).
  int64_t jitterFor(uint64_t k) const {
    if (jitterNanos <= 0) return 0;
    uint64_t x = (k + 1) * 0x9E3779B97F4A7C15ull;  // splitmix64
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    x ^= x >> 31;
    return int64_t(x % uint64_t(jitterNanos + 1));
  }

  bool stalledAt(int64_t t) const {
    for (const auto& [from, until] : stalls)
      if (t >= from && t < until) return true;
    return false;
  }
};

// Host-time spans [from, until); until = max means "from then on".
struct SimSpans {
  std::vector<std::pair<int64_t, int64_t>> spans;
  void add(int64_t from, int64_t until = std::numeric_limits<int64_t>::max()) { spans.emplace_back(from, until); }
  bool contains(int64_t t) const {
    for (const auto& [from, until] : spans)
      if (t >= from && t < until) return true;
    return false;
  }
};

}  // namespace trovix
