#pragma once
#include <chrono>
#include <functional>
#include <memory>

namespace trovix {

// The main thread is Qt's GUI thread: published state lives there.
class QueueTimer;

struct MainThread {
  // Queues `fn` to run on the main thread's event loop (never inline).
  static void post(std::function<void()> fn);
  // Runs `fn` on the main thread and waits for it (inline when already there).
  static void runAndWait(std::function<void()> fn);
  static bool isCurrent();
  // A timer whose handler runs on the main thread: first after `firstFire`,
  // then every `interval` (zero: once). Same guarantees as a queue timer: no
  // fire starts after cancel() returns, late fires do not pile up, dropping the
  // last handle cancels it. Under the virtual-time executor it fires on the
  // virtual main queue, exactly when due.
  static std::shared_ptr<QueueTimer> startTimer(std::chrono::nanoseconds firstFire, std::chrono::nanoseconds interval,
                                                std::function<void()> handler);
};

}  // namespace trovix
