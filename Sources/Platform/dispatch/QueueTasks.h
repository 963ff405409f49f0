#pragma once
#include <QCoro/QCoroTask>
#include <type_traits>
#include <utility>

#include "Platform/dispatch/Continuation.h"
#include "Platform/dispatch/SerialQueue.h"

namespace trovix {

// Coroutine forms of the queue operations, for main-thread tasks: the task
// suspends, the work runs on the queue (or a background thread), and the task
// continues on the main thread with the result. The queue is used only before
// the first suspension, so the caller need not keep it alive for the wait.

// Runs `fn` on `queue` and resumes with its result.
template <class F>
QCoro::Task<std::invoke_result_t<F>> runOnQueue(SerialQueue& queue, F fn) {
  using R = std::invoke_result_t<F>;
  Continuation<R> c;
  queue.async([c, fn = std::move(fn)]() mutable {
    if constexpr (std::is_void_v<R>) {
      fn();
      c.resume();
    } else {
      c.resume(fn());
    }
  });
  co_return co_await c;
}

// Resumes once every item queued on `queue` before the call has run.
inline QCoro::Task<void> drainQueue(SerialQueue& queue) {
  Continuation<void> c;
  queue.async([c] { c.resume(); });
  co_await c;
}

// Runs `fn` as a detached background task and resumes with its result.
template <class F>
QCoro::Task<std::invoke_result_t<F>> runDetachedTask(F fn) {
  using R = std::invoke_result_t<F>;
  Continuation<R> c;
  runDetached([c, fn = std::move(fn)]() mutable {
    if constexpr (std::is_void_v<R>) {
      fn();
      c.resume();
    } else {
      c.resume(fn());
    }
  });
  co_return co_await c;
}

}  // namespace trovix
