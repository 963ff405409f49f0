#pragma once
#include <QUuid>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "Platform/capture/CaptureSession.h"

namespace trovix {

// Which capture output is which audio source, with the channel to take and the
// gain to apply. The main thread replaces the snapshot whole whenever a monitor
// session, a channel choice or a gain changes; the audio callback reads it per
// buffer by copying one pointer under the lock (no container is copied).
class AudioRoutingCache {
 public:
  struct MicRouting {
    std::shared_ptr<AudioDataOutput> output;
    int totalChannels = 1;  // at least 1
    int channelIndex = 0;   // within 0 … totalChannels - 1
    double gainDB = 0;
  };
  struct ExtraConfigRouting {
    QUuid id;
    int channelIndex = 0;  // as configured, not clamped
    double gainDB = 0;
  };
  struct ExtraRouting {
    std::shared_ptr<AudioDataOutput> output;
    int totalChannels = 1;
    std::vector<ExtraConfigRouting> configs;
  };
  struct Snapshot {
    std::optional<MicRouting> mic;
    std::shared_ptr<AudioDataOutput> dawOutput;
    double dawGainDB = 0;
    std::vector<ExtraRouting> extra;
  };

  // Main thread. The previous snapshot is released outside the lock.
  void store(Snapshot snapshot) {
    auto next = std::make_shared<const Snapshot>(std::move(snapshot));
    std::lock_guard lock(lock_);
    storage_.swap(next);
  }
  // Any thread: the current snapshot, which a later store does not change.
  std::shared_ptr<const Snapshot> snapshot() const {
    std::lock_guard lock(lock_);
    return storage_;
  }

 private:
  mutable std::mutex lock_;
  std::shared_ptr<const Snapshot> storage_ = std::make_shared<const Snapshot>();
};

}  // namespace trovix
