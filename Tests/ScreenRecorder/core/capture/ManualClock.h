#pragma once
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>

#include "Platform/media/Clocks.h"

namespace trovix::captest {

// A clock that moves only when told (or when someone sleeps on it). The host,
// absolute and media clocks all read the same nanosecond counter.
class ManualClock final : public TimeSource {
 public:
  explicit ManualClock(int64_t startNanos = 1'000'000'000'000) : now_(startNanos) {}
  int64_t hostNanos() override { return now_.load(); }
  double absoluteSeconds() override { return double(now_.load()) / 1e9; }
  double mediaSeconds() override { return double(now_.load()) / 1e9; }
  std::chrono::system_clock::time_point wallNow() override {
    return std::chrono::system_clock::time_point(std::chrono::nanoseconds(now_.load()));
  }
  void sleepFor(std::chrono::nanoseconds d) override {
    now_ += d.count();
    ++sleeps;
  }
  void setNanos(int64_t n) { now_ = n; }
  void advance(double seconds) { now_ += int64_t(std::llround(seconds * 1e9)); }
  std::atomic<int> sleeps{0};

 private:
  std::atomic<int64_t> now_;
};

// Installs a ManualClock for the life of the object.
class ScopedManualClock {
 public:
  explicit ScopedManualClock(int64_t startNanos = 1'000'000'000'000)
      : clock_(std::make_shared<ManualClock>(startNanos)) {
    previous_ = Clocks::install(clock_);
  }
  ~ScopedManualClock() { Clocks::install(previous_); }
  ManualClock& operator*() { return *clock_; }
  ManualClock* operator->() { return clock_.get(); }

 private:
  std::shared_ptr<ManualClock> clock_;
  std::shared_ptr<TimeSource> previous_;
};

}  // namespace trovix::captest
