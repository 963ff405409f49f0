#pragma once
#include <memory>

#include "Platform/dispatch/SerialQueue.h"

namespace trovix {

// The real dispatcher: every serial queue has a worker thread of its own (named
// after the queue's label), queue timers run on one shared timer thread on the
// host clock and post their fires onto their queues, and detached tasks get a
// thread each.
class ThreadDispatcher final : public Dispatcher {
 public:
  // The process-wide instance. It is never destroyed, so queues and timers that
  // outlive static destruction stay valid.
  static std::shared_ptr<ThreadDispatcher> shared();

  void* attach(SerialQueue& q) override;
  void detach(SerialQueue& q) override;
  void post(SerialQueue& q, std::function<void()> fn) override;
  void runAndWait(SerialQueue& q, std::function<void()> fn) override;
  std::shared_ptr<QueueTimer> startTimer(std::shared_ptr<SerialQueue> q, QueueTimer::Duration first,
                                         QueueTimer::Duration interval, QueueTimer::Duration leeway,
                                         std::function<void()> handler) override;
  void detached(std::function<void()> fn) override;
};

// The name a worker thread gets for a queue label: the kernel keeps 15
// characters, and the end of a reverse-DNS label ("...videoOutput") is the
// part that tells queues apart.
std::string threadNameForLabel(const std::string& label);

}  // namespace trovix
