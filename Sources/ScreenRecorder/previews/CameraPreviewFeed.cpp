#include "ScreenRecorder/previews/CameraPreviewFeed.h"

namespace trovix {

void CameraPreviewFeed::offer(const Ref<SampleBuffer>& frame) {
  if (!frame || !frame->pixelBuffer || !watched_.load(std::memory_order_relaxed)) return;
  Ref<SampleBuffer> previous = frame;
  {
    std::lock_guard lock(lock_);
    latest_.swap(previous);
    sequence_.fetch_add(1, std::memory_order_release);
  }
  // `previous` goes back to its pool here, outside the lock.
}

void CameraPreviewFeed::setWatched(bool watched) {
  watched_.store(watched, std::memory_order_relaxed);
  if (!watched) clear();
}

Ref<SampleBuffer> CameraPreviewFeed::latest(uint64_t* sequence) const {
  std::lock_guard lock(lock_);
  if (sequence) *sequence = sequence_.load(std::memory_order_relaxed);
  return latest_;
}

void CameraPreviewFeed::clear() {
  Ref<SampleBuffer> previous;
  std::lock_guard lock(lock_);
  latest_.swap(previous);
}

}  // namespace trovix
