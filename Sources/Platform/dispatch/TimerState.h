#pragma once
#include <atomic>

#include "Platform/dispatch/SerialQueue.h"

namespace trovix {

// What a dispatcher keeps for one queue timer. The handle (QueueTimer) only
// flips `cancelled` and tells the dispatcher, which then forgets the timer.
struct QueueTimer::State {
  virtual ~State() = default;

  void cancel() {
    if (!cancelled.exchange(true, std::memory_order_acq_rel)) onCancel();
  }

  std::atomic<bool> cancelled{false};

 protected:
  // Called once, on the thread that cancelled; must not wait for a running
  // handler (the canceller may hold a lock that handler takes).
  virtual void onCancel() {}
};

}  // namespace trovix
