#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

#include "Platform/media/SampleBuffer.h"

namespace trovix {

// The latest frame of one camera for its preview window. The capture callback
// offers every frame on the camera's queue (a reference swap under a short
// lock, no copy and no allocation); the window takes the newest one when it
// draws. While no window watches, frames are not kept, so a hidden or closed
// preview holds no camera buffer.
class CameraPreviewFeed {
 public:
  CameraPreviewFeed() = default;
  CameraPreviewFeed(const CameraPreviewFeed&) = delete;
  CameraPreviewFeed& operator=(const CameraPreviewFeed&) = delete;

  // Capture queue.
  void offer(const Ref<SampleBuffer>& frame);

  // Main thread: whether a visible window draws from this feed. Unwatching
  // lets go of the kept frame.
  void setWatched(bool watched);
  bool isWatched() const { return watched_.load(std::memory_order_relaxed); }

  // The newest frame and its number (0 before the first); numbers grow by one
  // per kept frame.
  Ref<SampleBuffer> latest(uint64_t* sequence = nullptr) const;
  uint64_t sequence() const { return sequence_.load(std::memory_order_acquire); }
  // Forgets the kept frame (the camera changed).
  void clear();

 private:
  std::atomic<bool> watched_{false};
  std::atomic<uint64_t> sequence_{0};
  mutable std::mutex lock_;  // guards latest_
  Ref<SampleBuffer> latest_;
};

}  // namespace trovix
