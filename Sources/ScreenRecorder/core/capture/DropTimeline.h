#pragma once
#include <cstddef>
#include <mutex>
#include <vector>

#include "Platform/media/MediaTime.h"

namespace trovix {

// The moments, in seconds from the take's start, at which screen frames were
// lost; the first 512 of a take. Recording never allocates: `begin` reserves
// the room.
class DropTimeline {
 public:
  static constexpr size_t kCapacity = 512;

  void begin(const MediaTime& start);
  // Ignored before `begin`, after `take`, for a non-numeric time and once 512
  // times are held.
  void record(const MediaTime& time);
  // The times in the order recorded; empties the list and ends recording
  // until the next `begin`.
  std::vector<double> take();

 private:
  std::mutex lock_;
  MediaTime start_ = MediaTime::invalid();
  std::vector<double> times_;
};

}  // namespace trovix
