#pragma once
#include <functional>
#include <utility>
#include <vector>

namespace trovix {

// A FIFO of queue items in one growing ring: once it has grown to the queue's
// usual depth, pushing and popping never allocate (std::deque allocates a block
// every few items). Not thread-safe: its owner's lock guards it.
class ItemRing {
 public:
  bool empty() const { return count_ == 0; }
  size_t size() const { return count_; }

  void push(std::function<void()> fn) {
    if (count_ == slots_.size()) grow();
    slots_[(head_ + count_) % slots_.size()] = std::move(fn);
    ++count_;
  }

  std::function<void()> pop() {
    std::function<void()> fn = std::move(slots_[head_]);
    slots_[head_] = nullptr;
    head_ = (head_ + 1) % slots_.size();
    --count_;
    return fn;
  }

 private:
  void grow() {
    std::vector<std::function<void()>> bigger(slots_.empty() ? 16 : slots_.size() * 2);
    for (size_t i = 0; i < count_; ++i) bigger[i] = std::move(slots_[(head_ + i) % slots_.size()]);
    slots_.swap(bigger);
    head_ = 0;
  }

  std::vector<std::function<void()>> slots_;
  size_t head_ = 0;
  size_t count_ = 0;
};

}  // namespace trovix
