#include "Platform/dispatch/TimerState.h"

namespace trovix {

std::shared_ptr<QueueTimer> QueueTimer::start(std::shared_ptr<SerialQueue> queue, Duration firstFire,
                                              Duration interval, Duration leeway, std::function<void()> handler) {
  Dispatcher& d = queue->dispatcher();
  return d.startTimer(std::move(queue), firstFire, interval, leeway, std::move(handler));
}

// Dropping the last handle stops the timer, as with a dispatch source.
QueueTimer::~QueueTimer() { cancel(); }

void QueueTimer::cancel() {
  if (state_) state_->cancel();
}

bool QueueTimer::isCancelled() const { return !state_ || state_->cancelled.load(std::memory_order_acquire); }

}  // namespace trovix
