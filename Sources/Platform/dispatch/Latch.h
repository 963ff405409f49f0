#pragma once
#include <condition_variable>
#include <mutex>

namespace trovix {

// Blocks a caller until another thread opens it, once. The waiter may destroy
// the latch as soon as wait() returns: open() notifies under the lock, so it
// is done with the latch by then.
struct Latch {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;

  void open() {
    std::lock_guard lock(mutex);
    done = true;
    cv.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex);
    cv.wait(lock, [this] { return done; });
  }
};

}  // namespace trovix
