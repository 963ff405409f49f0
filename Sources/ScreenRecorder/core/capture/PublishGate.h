#pragma once
#include <mutex>
#include <unordered_map>

#include "ScreenRecorder/core/capture/LevelKey.h"

namespace trovix {

// Lets at most one level per key through every 0.125 s of the media clock.
// Callable from any thread; a refusal costs one clock read and one short lock.
class PublishGate {
 public:
  static constexpr double kInterval = 0.125;
  bool allow(const LevelKey& key);

 private:
  std::mutex lock_;
  std::unordered_map<LevelKey, double> lastPublish_;  // entries are never removed
};

}  // namespace trovix
