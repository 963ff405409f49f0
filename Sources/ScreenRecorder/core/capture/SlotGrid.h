#pragma once
#include <cmath>
#include <cstdint>
#include <optional>

#include "Platform/media/MediaTime.h"

namespace trovix {

// Where frames go on a movie's grid of slots, 1/rate apart from the grid's
// phase. A frame's time, as a position in slots, goes to the slot after the
// last one taken while it lies within `kSlotReach` of it (a grab a little
// early or late keeps its place), is refused when earlier still, and
// otherwise goes to its nearest slot (after a pause in the frames).
struct SlotGrid {
  static constexpr double kSlotReach = 0.65;

  // Halves away from zero.
  static int64_t nearest(double position) { return int64_t(std::llround(position)); }

  // `last` is the last slot taken, negative before the first.
  static std::optional<int64_t> slotFor(double position, int64_t last) {
    if (last < 0) return nearest(position);
    const int64_t next = last + 1;
    const double d = position - double(next);
    if (d < -kSlotReach) return std::nullopt;
    return d <= kSlotReach ? next : nearest(position);
  }

  // The grid's phase: where the first frame lay within its period (`x` from
  // the grid's anchor), to 1/600 s.
  static double phase(double x, double period) { return double(nearest(std::fmod(x, period) * 600.0)) / 600.0; }

  // Where `slot` starts: the anchor, the phase (none before the first frame)
  // and `slot` periods of 1/`rate`.
  static MediaTime slotTime(const MediaTime& anchor, std::optional<double> phase, int64_t slot, int32_t rate) {
    return anchor + MediaTime(phase ? nearest(*phase * 600.0) : 0, 600) + MediaTime(slot, rate);
  }
};

}  // namespace trovix
