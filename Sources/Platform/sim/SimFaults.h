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
