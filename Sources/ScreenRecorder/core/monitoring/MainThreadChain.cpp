#include "ScreenRecorder/core/monitoring/MainThreadChain.h"

#include "Platform/dispatch/MainThread.h"

namespace trovix {

void MainThreadChain::enqueue(Job job) {
  s_->jobs.push_back(std::move(job));
  schedule(s_);
}

void MainThreadChain::schedule(const std::shared_ptr<State>& s) {
  if (s->running || s->scheduled) return;
  s->scheduled = true;
  MainThread::post([s] {
    s->scheduled = false;
    if (!s->running) drive(s);
  });
}

QCoro::Task<> MainThreadChain::drive(std::shared_ptr<State> s) {
  s->running = true;
  while (!s->jobs.empty()) {
    Job job = std::move(s->jobs.front());
    s->jobs.pop_front();
    auto task = job();
    co_await task;
  }
  s->running = false;
  auto waiters = std::exchange(s->idleWaiters, {});
  for (const auto& w : waiters) w.resume();
}

Continuation<void> MainThreadChain::idle() const {
  Continuation<void> c;
  if (s_->jobs.empty() && !s_->running) {
    c.resume();
  } else {
    s_->idleWaiters.push_back(c);
  }
  return c;
}

}  // namespace trovix
