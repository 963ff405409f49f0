#include "Platform/writer/InputTrack.h"

namespace trovix {

AssetWriterInput::Track::Track(MediaType t, int64_t frameBudget)
    : type(t), slots_(t == MediaType::Video ? kVideoSlots : kAudioSlots), frameBudget_(frameBudget) {}

AssetWriterInput::Track::~Track() {
  if (worker.joinable()) {
    close(true);
    worker.join();
  }
}

bool AssetWriterInput::Track::ready() const {
  if (!accepting_.load(std::memory_order_acquire)) return false;
  if (queued_.load(std::memory_order_acquire) >= slots_) return false;
  return frameBudget_ <= 0 || queuedFrames_.load(std::memory_order_acquire) < frameBudget_;
}

bool AssetWriterInput::Track::push(const Ref<SampleBuffer>& sample) {
  // The encoder is set before the queue first opens (release/acquire on
  // accepting_), so it may be read without the lock once that is seen.
  if (!sample || !accepting_.load(std::memory_order_acquire)) return false;
  if (!encoder->accepts(*sample)) {
    refused.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  bool halfFull = false;
  {
    std::lock_guard lock(mutex_);
    // The same test as ready(): the frame budget is reached once the queue
    // holds that much, so the buffer that goes over it is still taken (one
    // buffer more is no memory of ours: the buffer exists already).
    const int64_t before = queuedFrames_.load(std::memory_order_relaxed);
    if (!accepting_.load(std::memory_order_relaxed) || ended_ || count_ >= slots_ ||
        (frameBudget_ > 0 && before >= frameBudget_))
      return false;
    const int64_t frames = type == MediaType::Audio ? sample->numSamples : 0;
    ring_[(head_ + count_) % slots_] = sample;
    ++count_;
    queued_.store(count_, std::memory_order_release);
    queuedFrames_.store(before + frames, std::memory_order_release);
    halfFull = count_ == slots_ / 2 || (frameBudget_ > 0 && before < frameBudget_ / 2 && before + frames >= frameBudget_ / 2);
  }
  if (!job_) {
    wake_.notify_one();
  } else if (halfFull) {
    wakeJob();
  }
  return true;
}

void AssetWriterInput::Track::markFinished() {
  markedFinished_.store(true, std::memory_order_release);
  close(false);
}

void AssetWriterInput::Track::open() {
  std::lock_guard lock(mutex_);
  if (ended_) return;
  ring_.assign(slots_, Ref<SampleBuffer>());
  head_ = count_ = 0;
  if (!markedFinished_.load(std::memory_order_acquire)) accepting_.store(true, std::memory_order_release);
  else ended_ = true;
}

void AssetWriterInput::Track::close(bool discard) {
  {
    std::lock_guard lock(mutex_);
    accepting_.store(false, std::memory_order_release);
    ended_ = true;
    if (discard) {
      discard_ = true;
      for (size_t i = 0; i < count_; ++i) ring_[(head_ + i) % slots_].reset();
      head_ = count_ = 0;
      queued_.store(0, std::memory_order_release);
      queuedFrames_.store(0, std::memory_order_release);
    }
  }
  wake_.notify_all();
  wakeJob();
}

void AssetWriterInput::Track::wakeJob() {
  if (job_) WriterThreadPool::wake(*job_);
}

bool AssetWriterInput::Track::discarding() const {
  std::lock_guard lock(mutex_);
  return discard_;
}

AssetWriterInput::Track::Next AssetWriterInput::Track::next(Ref<SampleBuffer>& out, std::chrono::milliseconds idleAfter) {
  std::unique_lock lock(mutex_);
  auto has = [&] { return discard_ || (!held_ && (count_ > 0 || ended_)); };
  if (idleAfter.count() > 0) {
    if (!wake_.wait_for(lock, idleAfter, has)) return Next::Idle;
  } else {
    wake_.wait(lock, has);
  }
  if (discard_ || count_ == 0) return Next::End;
  out = std::move(ring_[head_]);
  head_ = (head_ + 1) % slots_;
  --count_;
  queued_.store(count_, std::memory_order_release);
  if (type == MediaType::Audio) queuedFrames_.fetch_sub(out->numSamples, std::memory_order_acq_rel);
  return Next::Sample;
}

AssetWriterInput::Track::Take AssetWriterInput::Track::take(Ref<SampleBuffer>& out) {
  std::lock_guard lock(mutex_);
  if (discard_) return Take::End;
  if (held_) return Take::Held;
  if (count_ == 0) return ended_ ? Take::End : Take::Empty;
  out = std::move(ring_[head_]);
  head_ = (head_ + 1) % slots_;
  --count_;
  queued_.store(count_, std::memory_order_release);
  if (type == MediaType::Audio) queuedFrames_.fetch_sub(out->numSamples, std::memory_order_acq_rel);
  return Take::Sample;
}

void AssetWriterInput::Track::markServed() {
  // Notified under the lock: the waiter may free this track as soon as it
  // sees the flag, so nothing of it is touched once the lock is let go.
  std::lock_guard lock(mutex_);
  served_ = true;
  wake_.notify_all();
}

void AssetWriterInput::Track::waitUntilServed() {
  std::unique_lock lock(mutex_);
  wake_.wait(lock, [this] { return served_; });
}

void AssetWriterInput::Track::setHeld(bool held) {
  {
    std::lock_guard lock(mutex_);
    held_ = held;
  }
  wake_.notify_all();
  wakeJob();
}

}  // namespace trovix
