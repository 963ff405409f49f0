#pragma once
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "Platform/capture/CaptureSession.h"
#include "Platform/media/Ref.h"
#include "Platform/media/SampleBuffer.h"

namespace trovix {

// Hands sample buffers from the sound server's thread to a delegate queue
// without touching the heap: buffers wait in a fixed ring, and each queue item
// carries only a pointer to this object (a std::function keeps such a capture
// in place), so the capture thread allocates nothing per buffer. One producer
// (the stream's thread) and one consumer (the serial delegate queue).
//
// The ring is sized by time. Some sources hand over seconds of audio at once
// (a network source, some Bluetooth ones, a generator such as the server's
// sine source: 2 s at a time whatever latency is asked), and all of it lands
// here in one read; the ring holds such a block and what follows it while
// the delegate works through it. A buffer that does not fit is dropped and
// counted on the output (`droppedSampleBuffers`, for the record). The
// delegate learns of drops from the buffers themselves: the first buffer the
// ring takes after one or more drops carries their number and length in
// `SampleBuffer::droppedBefore`, so the gap in the times right before that
// buffer, and only that one, is known to be the hand-off's own. Marking costs
// the producer two plain counters of its own (one producer), written into the
// buffer before it is published: nothing is allocated, nothing waits. Drops
// that no accepted buffer follows (the stream stopped while the ring was
// full) are only on the output's count.
class BufferHandoff final : public RefCounted {
 public:
  // Every buffer handed over holds this much audio (the record stream cuts
  // them so, at any rate).
  static constexpr int64_t kBufferNanos = 10'000'000;
  // How far the delegate may fall behind before buffers are dropped: twice
  // the largest blocks sources are known to deliver.
  static constexpr int64_t kHeldNanos = 4'000'000'000;
  static constexpr size_t kCapacity = size_t(kHeldNanos / kBufferNanos);

  BufferHandoff(SampleBufferHandler handler, std::shared_ptr<SerialQueue> queue, std::weak_ptr<CaptureOutput> output,
                std::shared_ptr<std::atomic<uint64_t>> drops)
      : handler_(std::move(handler)),
        queue_(std::move(queue)),
        output_(std::move(output)),
        drops_(std::move(drops)),
        ring_(kCapacity) {}

  // Producer side. False (and the buffer is dropped and counted) when the
  // delegate is kHeldNanos behind. The buffer must be the producer's alone
  // until it is pushed: the first one taken after drops is marked.
  bool push(Ref<SampleBuffer> buffer) {
    const size_t tail = tail_.load(std::memory_order_relaxed);
    const size_t head = head_.load(std::memory_order_acquire);
    if (tail - head >= kCapacity) {
      drops_->fetch_add(1, std::memory_order_relaxed);
      ++unmarked_.buffers;
      if (buffer && buffer->duration.isNumeric()) unmarked_.nanos += buffer->duration.nanos();
      return false;
    }
    if (buffer && unmarked_.buffers > 0) {
      // Written before the buffer is published (release below).
      buffer->droppedBefore = unmarked_;
      unmarked_ = {};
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
  std::shared_ptr<std::atomic<uint64_t>> drops_;
  std::vector<Ref<SampleBuffer>> ring_;  // kCapacity, made with the handoff
  SampleBuffer::Drops unmarked_;         // producer only: drops since the last buffer taken
  std::atomic<size_t> head_{0};
  std::atomic<size_t> tail_{0};
};

// A data output's delegate: the handoff buffers currently go through, and the
// count of buffers every handoff of the output dropped.
class DelegateSlot {
 public:
  void set(SampleBufferHandler handler, std::shared_ptr<SerialQueue> queue, std::weak_ptr<CaptureOutput> output) {
    Ref<BufferHandoff> next;
    if (handler && queue)
      next = Ref<BufferHandoff>(new BufferHandoff(std::move(handler), std::move(queue), std::move(output), drops_));
    std::lock_guard lock(mutex_);
    current_ = std::move(next);
  }
  Ref<BufferHandoff> current() const {
    std::lock_guard lock(mutex_);
    return current_;
  }
  uint64_t dropped() const { return drops_->load(std::memory_order_relaxed); }

 private:
  mutable std::mutex mutex_;
  Ref<BufferHandoff> current_;
  const std::shared_ptr<std::atomic<uint64_t>> drops_ = std::make_shared<std::atomic<uint64_t>>(0);
};

}  // namespace trovix
