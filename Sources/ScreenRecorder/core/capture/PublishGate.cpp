#include "ScreenRecorder/core/capture/PublishGate.h"

#include "Platform/media/Clocks.h"

namespace trovix {

bool PublishGate::allow(const LevelKey& key) {
  const double now = Clocks::mediaTime();
  std::lock_guard lock(lock_);
  auto it = lastPublish_.find(key);
  if (it != lastPublish_.end()) {
    if (now - it->second < kInterval) return false;
    it->second = now;
    return true;
  }
  lastPublish_.emplace(key, now);
  return true;
}

}  // namespace trovix
