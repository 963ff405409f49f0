#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Platform/writer/AssetWriter.h"
#include "Platform/writer/TrackEncoder.h"
#include "Platform/writer/WriterThreadPool.h"

namespace trovix {

// The writer's side of one input: a bounded queue between the appending
// threads and the thread that runs the encoder: a video input's own worker
// thread, or for audio a job of the shared writer pool, which takes the queue
// in batches (every WriterThreadPool::kBatchInterval, or at once when the
// queue is half full or ends).
//
// Appends take the queue's lock only to move a reference into a ring that was
// allocated when writing started, so an append costs no heap allocation and
// never waits for the encoder. Readiness is read from atomics, and an input
// that reads ready takes the append that follows (barring another thread's
// append in between).
struct AssetWriterInput::Track {
  // Video keeps a few frames (the capture side owns only a handful of pixel
  // buffers); audio keeps AssetWriterInput::kAudioQueueSeconds of frames (its
  // frame budget), in buffers of 5 ms or more.
  static constexpr size_t kVideoSlots = 4;
  static constexpr size_t kAudioSlots = size_t(AssetWriterInput::kAudioQueueSeconds) * 200;

  Track(MediaType type, int64_t frameBudget);
  ~Track();

  // ---- appending side (any thread) ----
  bool ready() const;
  size_t queued() const { return queued_.load(std::memory_order_acquire); }
  bool push(const Ref<SampleBuffer>& sample);
  // markAsFinished: no more samples; the worker drains what is queued.
  void markFinished();

  // ---- writer side ----
  // Opens the queue for appends (at the session start).
  void open();
  // Stops taking samples; with `discard` queued ones are dropped unwritten.
  void close(bool discard);
  bool isClosed() const { return !accepting_.load(std::memory_order_acquire); }
  bool wasMarkedFinished() const { return markedFinished_.load(std::memory_order_acquire); }

  enum class Next { Sample, Idle, End };
  // Worker: waits for the next sample, for `idleAfter` to pass (0: forever),
  // or for the end of input.
  Next next(Ref<SampleBuffer>& out, std::chrono::milliseconds idleAfter);
  bool discarding() const;

  // Pool job: the next sample without waiting.
  enum class Take { Sample, Empty, Held, End };
  Take take(Ref<SampleBuffer>& out);
  // The pool job that serves this input (set before the queue opens); the
  // queue wakes it when it fills up or ends.
  void setJob(std::shared_ptr<WriterThreadPool::Job> job) { job_ = std::move(job); }
  bool isPooled() const { return job_ != nullptr; }
  // The job ran its last time (the encoder finished or was abandoned).
  void markServed();
  void waitUntilServed();

  // An input belongs to one writer.
  bool isAttached() const { return attached_.load(std::memory_order_acquire); }
  void attach() { attached_.store(true, std::memory_order_release); }

  // Test hook: while held, the worker takes nothing from the queue.
  void setHeld(bool held);

  const MediaType type;
  std::unique_ptr<TrackEncoder> encoder;
  std::thread worker;
  // Samples the queue refused or the encoder dropped (wrong format, late time).
  std::atomic<int64_t> refused{0};

 private:
  const size_t slots_;
  const int64_t frameBudget_;  // audio frames; 0: no limit

  void wakeJob();

  mutable std::mutex mutex_;  // guards the ring and the flags below
  std::condition_variable wake_;
  std::vector<Ref<SampleBuffer>> ring_;
  size_t head_ = 0, count_ = 0;
  bool ended_ = false, discard_ = false, held_ = false, served_ = false;
  std::shared_ptr<WriterThreadPool::Job> job_;  // set before appends start

  std::atomic<bool> accepting_{false};
  std::atomic<bool> markedFinished_{false};
  std::atomic<bool> attached_{false};
  std::atomic<size_t> queued_{0};
  std::atomic<int64_t> queuedFrames_{0};
};

}  // namespace trovix
