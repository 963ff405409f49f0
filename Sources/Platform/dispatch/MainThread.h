#pragma once
#include <functional>

namespace trovix {

// The main thread is Qt's GUI thread: published state lives there.
struct MainThread {
  // Queues `fn` to run on the main thread's event loop (never inline).
  static void post(std::function<void()> fn);
  // Runs `fn` on the main thread and waits for it (inline when already there).
  static void runAndWait(std::function<void()> fn);
  static bool isCurrent();
};

}  // namespace trovix
