#pragma once
#include <array>
#include <functional>
#include <mutex>

#include <QSet>

#include "ScreenRecorder/core/capture/LevelKey.h"

namespace trovix {

// Lets at most one level per key through every 0.125 s of the media clock,
// and keeps the latest level let through for the main thread to collect.
// Callable from any thread; a refusal costs one clock read and one short lock.
// The entries live in a fixed table, so no call allocates: capture threads
// publish without touching the heap.
class PublishGate {
 public:
  static constexpr double kInterval = 0.125;
  // The microphone, the DAW slot and this many extra inputs at once. A key
  // beyond that finds no entry and is refused.
  static constexpr size_t kCapacity = 64;

  bool allow(const LevelKey& key);
  // allow(), and on success keeps `level` as the key's pending level (a newer
  // one replaces it).
  bool offer(const LevelKey& key, float level);
  // Main thread: hands every pending level to `deliver` (in table order),
  // outside the lock, and clears them.
  void collect(const std::function<void(const LevelKey&, float)>& deliver);
  // Main thread: drops `key`'s pending level, if any, so that it is never
  // delivered (a level stored since supersedes it).
  void discardPending(const LevelKey& key);
  // Forgets the extra-input keys whose id is not in `keeping` (their entries
  // are free for new inputs).
  void forgetExtras(const QSet<QUuid>& keeping);

 private:
  struct Entry {
    LevelKey key;
    double last = 0;
    float level = 0;
    bool used = false;
    bool pending = false;
  };
  bool passLocked(const LevelKey& key, double now, Entry*& entry);

  std::mutex lock_;  // guards entries_
  std::array<Entry, kCapacity> entries_{};
};

}  // namespace trovix
