#pragma once
#include <sys/time.h>

#include <cstdint>
#include <ctime>

#include "Platform/media/Clocks.h"

namespace trovix {

// The host-clock time of an instant the sound server stamped in a timing
// report (its own wall clock, as the report carries it): the report's age on
// the wall clock, taken back from the host clock's now.
inline int64_t hostNanosOfServerTime(const timeval& stamped) {
  timespec real{};
  ::clock_gettime(CLOCK_REALTIME, &real);
  const int64_t now = Clocks::hostNanos();
  const int64_t age = int64_t(real.tv_sec) * 1'000'000'000 + real.tv_nsec -
                      (int64_t(stamped.tv_sec) * 1'000'000'000 + int64_t(stamped.tv_usec) * 1000);
  return now - age;
}

}  // namespace trovix
