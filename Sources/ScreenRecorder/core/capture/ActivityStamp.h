#pragma once
#include <mutex>

#include "Platform/media/Clocks.h"

namespace trovix {

// The absolute time (seconds) of an audio source's last sign of life; set to
// the current time at creation.
class ActivityStamp {
 public:
  ActivityStamp() : last_(Clocks::absoluteTime()) {}
  void stamp() {
    double now = Clocks::absoluteTime();
    std::lock_guard lock(lock_);
    last_ = now;
  }
  double last() const {
    std::lock_guard lock(lock_);
    return last_;
  }

 private:
  mutable std::mutex lock_;
  double last_;
};

}  // namespace trovix
