#pragma once
#include <atomic>
#include <cstdint>
#include <optional>

#include "Platform/media/MediaTime.h"

namespace trovix {

__extension__ typedef __int128 WideInt;

// The session start of a writer: the sample time that is time zero of every
// track. Set once by startSession before samples are taken; read by the
// writer's threads.
class WriterSession {
 public:
  void start(MediaTime t) {
    start_ = t;
    started_.store(true, std::memory_order_release);
  }
  bool isStarted() const { return started_.load(std::memory_order_acquire); }
  MediaTime startTime() const { return start_; }

  // `t` as a track time in units of 1/`timescale` s after the session start,
  // rounded half away from zero; nothing when `t` is not numeric.
  std::optional<int64_t> ticks(const MediaTime& t, int32_t timescale) const {
    if (!t.isNumeric() || !start_.isNumeric()) return std::nullopt;
    WideInt num = WideInt(t.value) * start_.timescale - WideInt(start_.value) * t.timescale;
    WideInt den = WideInt(t.timescale) * start_.timescale;
    WideInt p = num * timescale;
    WideInt q = p / den, r = p % den;
    if (r != 0 && (r < 0 ? -r : r) * 2 >= den) q += p < 0 ? -1 : 1;
    return int64_t(q);
  }

 private:
  MediaTime start_;
  std::atomic<bool> started_{false};
};

}  // namespace trovix
