#include "Platform/media/Clocks.h"

#include <atomic>
#include <ctime>
#include <mutex>
#include <thread>

namespace trovix {
namespace {

// Seconds between the Unix epoch and 2001-01-01 00:00:00 UTC.
constexpr double kAbsoluteEpochOffset = 978307200.0;

std::shared_ptr<TimeSource>& installed() {
  static std::shared_ptr<TimeSource> s = std::make_shared<RealTimeSource>();
  return s;
}
std::atomic<TimeSource*> current{nullptr};
std::mutex installMutex;

}  // namespace

int64_t RealTimeSource::hostNanos() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

double RealTimeSource::absoluteSeconds() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return double(ts.tv_sec) - kAbsoluteEpochOffset + double(ts.tv_nsec) * 1e-9;
}

double RealTimeSource::mediaSeconds() { return double(hostNanos()) * 1e-9; }

std::chrono::system_clock::time_point RealTimeSource::wallNow() { return std::chrono::system_clock::now(); }

void RealTimeSource::sleepFor(std::chrono::nanoseconds d) { std::this_thread::sleep_for(d); }

TimeSource& Clocks::source() {
  TimeSource* s = current.load(std::memory_order_acquire);
  if (s) return *s;
  std::lock_guard lock(installMutex);
  s = installed().get();
  current.store(s, std::memory_order_release);
  return *s;
}

std::shared_ptr<TimeSource> Clocks::install(std::shared_ptr<TimeSource> s) {
  std::lock_guard lock(installMutex);
  auto previous = installed();
  installed() = s ? std::move(s) : std::make_shared<RealTimeSource>();
  current.store(installed().get(), std::memory_order_release);
  return previous;
}

}  // namespace trovix
