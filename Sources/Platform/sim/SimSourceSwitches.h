#pragma once
#include <cstdint>
#include <mutex>
#include <vector>

#include "Platform/sim/SimFaults.h"

namespace trovix {

// What a test switches on one simulated source (display, camera or audio
// device): its faults and, for picture sources, marked white frames. Its own
// lock guards them, so the source's ticker reads them while a test sets them.
// Sources make public the switches they honour.
class SimSourceSwitches {
 public:
  SimFaults faults() const;
  void addStall(int64_t from, int64_t until);
  void setStartDelay(int64_t nanos);
  bool stalledAt(int64_t t) const;
  int64_t startDelay() const;

 protected:
  SimSourceSwitches() = default;
  ~SimSourceSwitches() = default;

  void setFaults(const SimFaults& f);
  void setJitter(int64_t nanos);
  int64_t jitterFor(uint64_t k) const;
  void addWhiteFrame(int64_t at);
  // True when a marked instant lies in (previousDue, due].
  bool whiteBetween(int64_t previousDue, int64_t due) const;

 private:
  mutable std::mutex switchesMutex_;
  SimFaults faults_;
  std::vector<int64_t> whites_;
};

}  // namespace trovix
