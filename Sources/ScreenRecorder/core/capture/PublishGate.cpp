#include "ScreenRecorder/core/capture/PublishGate.h"

#include "Platform/media/Clocks.h"

namespace trovix {

bool PublishGate::passLocked(const LevelKey& key, double now, Entry*& entry) {
  Entry* free = nullptr;
  entry = nullptr;
  for (auto& e : entries_) {
    if (e.used && e.key == key) {
      entry = &e;
      break;
    }
    if (!e.used && !free) free = &e;
  }
  if (entry) {
    if (now - entry->last < kInterval) return false;
    entry->last = now;
    return true;
  }
  if (!free) return false;
  *free = Entry{key, now, 0, true, false};
  entry = free;
  return true;
}

bool PublishGate::allow(const LevelKey& key) {
  const double now = Clocks::mediaTime();
  std::lock_guard lock(lock_);
  Entry* entry;
  return passLocked(key, now, entry);
}

bool PublishGate::offer(const LevelKey& key, float level) {
  const double now = Clocks::mediaTime();
  std::lock_guard lock(lock_);
  Entry* entry;
  if (!passLocked(key, now, entry)) return false;
  entry->level = level;
  entry->pending = true;
  return true;
}

void PublishGate::collect(const std::function<void(const LevelKey&, float)>& deliver) {
  std::array<std::pair<LevelKey, float>, kCapacity> taken;
  size_t n = 0;
  {
    std::lock_guard lock(lock_);
    for (auto& e : entries_) {
      if (!e.used || !e.pending) continue;
      e.pending = false;
      taken[n++] = {e.key, e.level};
    }
  }
  for (size_t i = 0; i < n; ++i) deliver(taken[i].first, taken[i].second);
}

void PublishGate::discardPending(const LevelKey& key) {
  std::lock_guard lock(lock_);
  for (auto& e : entries_)
    if (e.used && e.key == key) e.pending = false;
}

void PublishGate::forgetExtras(const QSet<QUuid>& keeping) {
  std::lock_guard lock(lock_);
  for (auto& e : entries_) {
    if (e.used && e.key.kind == LevelKey::Kind::extra && !keeping.contains(e.key.id)) e = Entry{};
  }
}

}  // namespace trovix
