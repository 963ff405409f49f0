#pragma once
#include <deque>
#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>
#include <vector>

#include "Platform/dispatch/Continuation.h"

namespace trovix {

// Runs main-thread jobs strictly one after another, in the order they were
// queued: a job starts only once every earlier one has finished, and each
// queued job runs exactly once. Nothing runs on the caller's stack: the first
// job of an idle chain starts from the main thread's event loop. Main thread
// only.
class MainThreadChain {
 public:
  using Job = std::function<QCoro::Task<>()>;
  MainThreadChain() : s_(std::make_shared<State>()) {}

  void enqueue(Job job);
  // Resumed once the chain has nothing queued or running.
  Continuation<void> idle() const;
  // Jobs queued or running.
  size_t pending() const { return s_->jobs.size() + (s_->running ? 1 : 0); }

 private:
  struct State {
    std::deque<Job> jobs;
    bool running = false;
    bool scheduled = false;
    std::vector<Continuation<void>> idleWaiters;
  };
  static QCoro::Task<> drive(std::shared_ptr<State> s);
  static void schedule(const std::shared_ptr<State>& s);
  std::shared_ptr<State> s_;
};

}  // namespace trovix
