#pragma once
#include <cstdint>
#include <limits>
#include <mutex>

namespace trovix {

// A lock-guarded count of lost or written frames. Taking reads and zeroes it
// in one locked step, so nothing added in between is lost.
class DropCounter {
 public:
  // Adds `n` (one is the common case). The count saturates rather than wraps:
  // an overflow would only ever happen through a fault, and a huge number is
  // a truer report than a small one.
  void add(int64_t n = 1) {
    std::lock_guard lock(lock_);
    if (__builtin_add_overflow(count_, n, &count_)) count_ = n > 0 ? std::numeric_limits<int64_t>::max() : 0;
  }
  int64_t count() const {
    std::lock_guard lock(lock_);
    return count_;
  }
  int64_t take() {
    std::lock_guard lock(lock_);
    int64_t c = count_;
    count_ = 0;
    return c;
  }
  void reset() { take(); }

 private:
  mutable std::mutex lock_;
  int64_t count_ = 0;
};

}  // namespace trovix
