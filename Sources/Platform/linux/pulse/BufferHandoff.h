#pragma once
#include <array>
#include <atomic>
#include <memory>
#include <mutex>

#include "Platform/capture/CaptureSession.h"
#include "Platform/media/Ref.h"
#include "Platform/media/SampleBuffer.h"

namespace trovix {

// Hands sample buffers from the sound server's thread to a delegate queue
// without touching the heap: buffers wait in a fixed ring, and each queue item
// carries only a pointer to this object (a std::function keeps such a capture
// in place), so the capture thread allocates nothing per buffer. One producer
// (the stream's thread) and one consumer (the serial delegate queue).
class BufferHandoff final : public RefCounted {
 public:
  static constexpr size_t kCapacity = 256;  // 2.5 s of 10 ms buffers

  BufferHandoff(SampleBufferHandler handler, std::shared_ptr<SerialQueue> queue, std::weak_ptr<CaptureOutput> output)
      : handler_(std::move(handler)), queue_(std::move(queue)), output_(std::move(output)) {}

  // Producer side. False (and the buffer is dropped) when the delegate is
  // 2.5 s behind.
  bool push(Ref<SampleBuffer> buffer) {
    const size_t tail = tail_.load(std::memory_order_relaxed);
    const size_t head = head_.load(std::memory_order_acquire);
    if (tail - head >= kCapacity) {
      dropped_.fetch_add(1, std::memory_order_relaxed);
      return false;
    }
    ring_[tail % kCapacity] = std::move(buffer);
    tail_.store(tail + 1, std::memory_order_release);
    retain();
    BufferHandoff* self = this;
    queue_->async([self] {
      self->deliverOne();
      self->release();
    });
    return true;
  }

  uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

 private:
  void deliverOne() {
    const size_t head = head_.load(std::memory_order_relaxed);
    if (head == tail_.load(std::memory_order_acquire)) return;
    Ref<SampleBuffer> buffer = std::move(ring_[head % kCapacity]);
    head_.store(head + 1, std::memory_order_release);
    if (auto output = output_.lock()) handler_(*output, buffer);
  }

  SampleBufferHandler handler_;
  std::shared_ptr<SerialQueue> queue_;
  std::weak_ptr<CaptureOutput> output_;
  std::array<Ref<SampleBuffer>, kCapacity> ring_;
  std::atomic<size_t> head_{0};
  std::atomic<size_t> tail_{0};
  std::atomic<uint64_t> dropped_{0};
};

// A data output's delegate: the handoff buffers currently go through.
class DelegateSlot {
 public:
  void set(SampleBufferHandler handler, std::shared_ptr<SerialQueue> queue, std::weak_ptr<CaptureOutput> output) {
    Ref<BufferHandoff> next;
    if (handler && queue) next = Ref<BufferHandoff>(new BufferHandoff(std::move(handler), std::move(queue), std::move(output)));
    std::lock_guard lock(mutex_);
    current_ = std::move(next);
  }
  Ref<BufferHandoff> current() const {
    std::lock_guard lock(mutex_);
    return current_;
  }

 private:
  mutable std::mutex mutex_;
  Ref<BufferHandoff> current_;
};

}  // namespace trovix
