#pragma once
#include <cassert>
#include <coroutine>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "Platform/dispatch/MainThread.h"

namespace trovix {

// A one-shot bridge from a callback to a coroutine on the main thread.
//
//   Continuation<int> c;
//   queue->async([c] { c.resume(compute()); });
//   int v = co_await c;   // in a QCoro::Task on the main thread
//
// Copies share one state. The first resume() wins and hands its value over; a
// second resume is a programming error: it asserts in debug builds and is
// ignored (returns false) in release builds. The awaiting coroutine always
// continues on the main thread through MainThread::post (so under the
// virtual-time executor it continues when the test runs the executor). A resume
// that comes before the co_await makes the co_await complete without
// suspending.
template <class T = void>
class Continuation {
  using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

  struct Shared {
    std::mutex mutex;
    bool resumed = false;
    std::optional<Stored> value;
    std::coroutine_handle<> waiter;
  };

 public:
  Continuation() : s_(std::make_shared<Shared>()) {}

  // Resumes the awaiting coroutine with `v`. Safe from any thread.
  template <class U = T>
    requires(!std::is_void_v<U>)
  bool resume(U v) const {
    return resumeWith(Stored(std::move(v)));
  }
  template <class U = T>
    requires std::is_void_v<U>
  bool resume() const {
    return resumeWith(Stored{});
  }

  bool isResumed() const {
    std::lock_guard lock(s_->mutex);
    return s_->resumed;
  }

  class Awaiter {
   public:
    explicit Awaiter(std::shared_ptr<Shared> s) : s_(std::move(s)) {}
    bool await_ready() const {
      std::lock_guard lock(s_->mutex);
      return s_->resumed;
    }
    bool await_suspend(std::coroutine_handle<> h) {
      std::lock_guard lock(s_->mutex);
      if (s_->resumed) return false;  // resumed meanwhile: go on at once
      assert(!s_->waiter && "a continuation is awaited once");
      s_->waiter = h;
      return true;
    }
    T await_resume() {
      std::lock_guard lock(s_->mutex);
      if constexpr (!std::is_void_v<T>) return std::move(*s_->value);
    }

   private:
    std::shared_ptr<Shared> s_;
  };
  Awaiter operator co_await() const { return Awaiter(s_); }

 private:
  bool resumeWith(Stored v) const {
    std::coroutine_handle<> waiter;
    {
      std::lock_guard lock(s_->mutex);
      if (s_->resumed) {
        assert(!"a continuation is resumed exactly once");
        return false;
      }
      s_->resumed = true;
      s_->value.emplace(std::move(v));
      waiter = std::exchange(s_->waiter, {});
    }
    if (waiter) MainThread::post([waiter] { waiter.resume(); });
    return true;
  }

  std::shared_ptr<Shared> s_;
};

// Hands a fresh continuation to `start` (which arranges for it to be resumed)
// and returns it to be awaited: `int v = co_await withContinuation<int>([](auto c) {...});`
template <class T, class F>
Continuation<T> withContinuation(F&& start) {
  Continuation<T> c;
  std::forward<F>(start)(c);
  return c;
}

}  // namespace trovix
