#pragma once
#include <type_traits>
#include <utility>

#include "Platform/dispatch/Continuation.h"
#include "Platform/dispatch/SerialQueue.h"

namespace trovix {

// Awaitable forms of the queue operations, for main-thread tasks: the work
// runs on the queue (or a background thread) and an awaiting task continues on
// the main thread with the result. These are plain functions returning a
// continuation, not coroutines, so the work's captures are moved exactly once
// into the item that runs it (GCC 12 destroys the captures of a lambda passed to
// a coroutine inside a co_await expression twice). The queue is used only
// during the call, so the caller need not keep it alive for the wait.

namespace detail {
template <class R, class F>
auto resumingWith(Continuation<R> c, F fn) {
  return [c, fn = std::move(fn)]() mutable {
    if constexpr (std::is_void_v<R>) {
      fn();
      c.resume();
    } else {
      c.resume(fn());
    }
  };
}
}  // namespace detail

// Runs `fn` on `queue`; the continuation is resumed with its result.
template <class F>
Continuation<std::invoke_result_t<F>> runOnQueue(SerialQueue& queue, F fn) {
  Continuation<std::invoke_result_t<F>> c;
  queue.async(detail::resumingWith(c, std::move(fn)));
  return c;
}

// Resumed once every item queued on `queue` before the call has run.
inline Continuation<void> drainQueue(SerialQueue& queue) {
  Continuation<void> c;
  queue.async([c] { c.resume(); });
  return c;
}

// Runs `fn` as a detached background task; resumed with its result.
template <class F>
Continuation<std::invoke_result_t<F>> runDetachedTask(F fn) {
  Continuation<std::invoke_result_t<F>> c;
  runDetached(detail::resumingWith(c, std::move(fn)));
  return c;
}

}  // namespace trovix
