#pragma once
#include <mutex>
#include <optional>
#include <utility>

namespace trovix {

// The slot through which the main thread hands a capture callback the writer
// object(s) of the current take. Empty means no take is writing this source.
// T should be a cheap handle (a shared_ptr, or a shared_ptr to an immutable
// list) so that reading it on the capture path copies a pointer, not a list.
template <class T>
class Sink {
 public:
  // Replaces the held value. The previous value is released after the lock is
  // let go, so its destructor never runs under the lock.
  void put(std::optional<T> value) {
    std::optional<T> previous;
    {
      std::lock_guard lock(lock_);
      previous = std::exchange(storage_, std::move(value));
    }
  }
  void clear() { put(std::nullopt); }

  // A reference of the caller's own: a later `put` does not change it.
  std::optional<T> read() const {
    std::lock_guard lock(lock_);
    return storage_;
  }

 private:
  mutable std::mutex lock_;
  std::optional<T> storage_;
};

}  // namespace trovix
