#pragma once
#include <type_traits>
#include <utility>

#include "Platform/dispatch/Continuation.h"
#include "Platform/dispatch/SerialQueue.h"

namespace trovix {

// Runs `fn` as a detached background task; the returned continuation is
// resumed with its result, and a main-thread task awaiting it goes on on the
// main thread: `auto v = co_await onBackground([] { return slowRead(); });`
// A plain function rather than a coroutine, so the work's captures are moved
// exactly once into the task that runs it.
template <class F>
Continuation<std::invoke_result_t<F>> onBackground(F fn) {
  using R = std::invoke_result_t<F>;
  Continuation<R> done;
  runDetached([done, fn = std::move(fn)]() mutable {
    if constexpr (std::is_void_v<R>) {
      fn();
      done.resume();
    } else {
      done.resume(fn());
    }
  });
  return done;
}

}  // namespace trovix
