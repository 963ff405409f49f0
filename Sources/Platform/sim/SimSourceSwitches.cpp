#include "Platform/sim/SimSourceSwitches.h"

namespace trovix {

SimFaults SimSourceSwitches::faults() const {
  std::lock_guard lock(switchesMutex_);
  return faults_;
}

void SimSourceSwitches::setFaults(const SimFaults& f) {
  std::lock_guard lock(switchesMutex_);
  faults_ = f;
}

void SimSourceSwitches::addStall(int64_t from, int64_t until) {
  std::lock_guard lock(switchesMutex_);
  faults_.stalls.emplace_back(from, until);
}

void SimSourceSwitches::setStartDelay(int64_t nanos) {
  std::lock_guard lock(switchesMutex_);
  faults_.startDelayNanos = nanos;
}

bool SimSourceSwitches::stalledAt(int64_t t) const {
  std::lock_guard lock(switchesMutex_);
  return faults_.stalledAt(t);
}

int64_t SimSourceSwitches::startDelay() const {
  std::lock_guard lock(switchesMutex_);
  return faults_.startDelayNanos;
}

void SimSourceSwitches::setJitter(int64_t nanos) {
  std::lock_guard lock(switchesMutex_);
  faults_.jitterNanos = nanos;
}

int64_t SimSourceSwitches::jitterFor(uint64_t k) const {
  std::lock_guard lock(switchesMutex_);
  return faults_.jitterFor(k);
}

void SimSourceSwitches::addWhiteFrame(int64_t at) {
  std::lock_guard lock(switchesMutex_);
  whites_.push_back(at);
}

bool SimSourceSwitches::whiteBetween(int64_t previousDue, int64_t due) const {
  std::lock_guard lock(switchesMutex_);
  for (int64_t t : whites_)
    if (t > previousDue && t <= due) return true;
  return false;
}

}  // namespace trovix
