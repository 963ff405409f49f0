#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "Platform/dispatch/SerialQueue.h"
#include "Platform/media/MediaTime.h"

namespace trovix {

// Drives a simulated source: calls `tick(k, due)` on its queue for k = 0, 1, 2...
// at due = anchor + round(k x period) on the host clock. In virtual time each
// tick runs exactly at its due time; in real time a late timer catches up by
// running every tick that fell due. Each tick arms a one-shot queue timer for
// the next, so the grid never drifts with the timer's integer interval.
class SimTicker : public std::enable_shared_from_this<SimTicker> {
 public:
  using Tick = std::function<void(int64_t k, int64_t dueNanos)>;

  static std::shared_ptr<SimTicker> make(std::shared_ptr<SerialQueue> queue);
  ~SimTicker();

  // Starts the grid at tick `firstIndex` (its due time anchor + firstIndex x
  // period); a running ticker is restarted.
  void start(int64_t anchorNanos, MediaTime period, Tick tick, int64_t firstIndex = 0);
  // A new period from the next tick on: the grid is re-anchored at the last
  // tick's due time (or stays at the anchor when no tick ran yet).
  void setPeriod(MediaTime period);
  MediaTime period() const;
  // Tick k runs `late(k)` nanoseconds after its due instant (>= 0; ticks keep
  // their order and are still handed their due instant). None: on time.
  void setLateness(std::function<int64_t(int64_t k)> late);
  // After stop returns no tick starts; a tick in progress on another thread
  // has finished (from inside a tick, the current one is the last).
  void stop();
  bool isRunning() const;

  const std::shared_ptr<SerialQueue>& queue() const { return queue_; }

 private:
  explicit SimTicker(std::shared_ptr<SerialQueue> q) : queue_(std::move(q)) {}
  int64_t dueAt(int64_t k) const;  // needs mutex_
  void armLocked(int64_t nowNanos);
  void fire(uint64_t generation);

  std::shared_ptr<SerialQueue> queue_;
  mutable std::mutex mutex_;
  bool running_ = false;
  uint64_t generation_ = 0;
  int64_t anchor_ = 0;
  int64_t k_ = 0;       // next tick
  int64_t kBase_ = 0;   // tick number at the anchor
  MediaTime period_ = MediaTime(1, 30);
  std::shared_ptr<Tick> tick_;
  std::function<int64_t(int64_t)> late_;
  int64_t fireAt(int64_t k) const;  // needs mutex_
  std::shared_ptr<QueueTimer> timer_;
};

}  // namespace trovix
