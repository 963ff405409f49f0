#pragma once
#include <cstdint>
#include <mutex>

#include "Platform/media/Clocks.h"

namespace trovix {

// The absolute time (seconds) of an audio source's last sign of life; set to
// the current time at creation. A buffer's stamp also counts the buffer; a
// restart (a monitor session built anew) moves the time only, so the health
// check can tell a source that delivers again from one in the grace period
// its rebuild gave it.
class ActivityStamp {
 public:
  struct Reading {
    double last = 0;       // absolute seconds
    uint64_t buffers = 0;  // buffers stamped so far
  };

  ActivityStamp() : last_(Clocks::absoluteTime()) {}
  // A buffer arrived.
  void stamp() {
    double now = Clocks::absoluteTime();
    std::lock_guard lock(lock_);
    last_ = now;
    ++buffers_;
  }
  // The source was (re)started: a fresh grace period, no buffer counted.
  void restart() {
    double now = Clocks::absoluteTime();
    std::lock_guard lock(lock_);
    last_ = now;
  }
  double last() const {
    std::lock_guard lock(lock_);
    return last_;
  }
  Reading read() const {
    std::lock_guard lock(lock_);
    return {last_, buffers_};
  }

 private:
  mutable std::mutex lock_;
  double last_;
  uint64_t buffers_ = 0;
};

}  // namespace trovix
