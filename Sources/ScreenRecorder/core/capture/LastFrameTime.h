#pragma once
#include <mutex>
#include <optional>

#include "Platform/media/MediaTime.h"

namespace trovix {

// The end time of the last screen sample written in the current take.
class LastFrameTime {
 public:
  // Only numeric times are kept; anything else is ignored.
  void set(const MediaTime& pts) {
    if (!pts.isNumeric()) return;
    std::lock_guard lock(lock_);
    pts_ = pts;
  }
  // Reads and clears in one locked step.
  std::optional<MediaTime> take() {
    std::lock_guard lock(lock_);
    auto v = pts_;
    pts_.reset();
    return v;
  }
  std::optional<MediaTime> read() const {
    std::lock_guard lock(lock_);
    return pts_;
  }

 private:
  mutable std::mutex lock_;
  std::optional<MediaTime> pts_;
};

}  // namespace trovix
