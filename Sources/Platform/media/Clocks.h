#pragma once
#include <chrono>
#include <cstdint>
#include <memory>

#include "Platform/media/MediaTime.h"

namespace trovix {

// Where the process reads time. The real source reads the system clocks; tests
// install a virtual one (see dispatch/VirtualTimeExecutor.h) so that every
// clock, timer and simulated source moves only when the test says so.
class TimeSource {
 public:
  virtual ~TimeSource() = default;
  // Monotonic nanoseconds: the host clock of every capture timestamp.
  virtual int64_t hostNanos() = 0;
  // Seconds since 2001-01-01 00:00:00 UTC, the absolute time of activity stamps
  // and deadlines. Only differences are meaningful to callers.
  virtual double absoluteSeconds() = 0;
  // Monotonic seconds of the media clock (the level-meter throttle).
  virtual double mediaSeconds() = 0;
  // The wall clock (dates in session names and crash-report ages).
  virtual std::chrono::system_clock::time_point wallNow() = 0;
  // Blocks the calling thread for `d` of this source's time.
  virtual void sleepFor(std::chrono::nanoseconds d) = 0;
};

class RealTimeSource final : public TimeSource {
 public:
  int64_t hostNanos() override;
  double absoluteSeconds() override;
  double mediaSeconds() override;
  std::chrono::system_clock::time_point wallNow() override;
  void sleepFor(std::chrono::nanoseconds d) override;
};

// The clocks the rest of the system reads. Thread-safe; the source can be
// swapped by tests (and only while nothing else is running).
struct Clocks {
  // Host clock as a media time at the nanosecond timescale.
  static MediaTime hostTime() { return MediaTime::fromNanos(source().hostNanos()); }
  static int64_t hostNanos() { return source().hostNanos(); }
  static double absoluteTime() { return source().absoluteSeconds(); }
  static double mediaTime() { return source().mediaSeconds(); }
  static std::chrono::system_clock::time_point wallNow() { return source().wallNow(); }
  static void sleepFor(std::chrono::nanoseconds d) { source().sleepFor(d); }

  static TimeSource& source();
  // Installs `s` (nullptr restores the real clocks). Returns the previous one.
  static std::shared_ptr<TimeSource> install(std::shared_ptr<TimeSource> s);
};

}  // namespace trovix
