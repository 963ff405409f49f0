#pragma once
#include <cstdint>
#include <mutex>
#include <optional>

namespace trovix {

struct FrameSize {
  int64_t width = 0;
  int64_t height = 0;
  friend bool operator==(const FrameSize&, const FrameSize&) = default;
};

// The pixel size of a camera's last delivered frame.
class DeliveredFrameSize {
 public:
  void store(int64_t width, int64_t height) {
    std::lock_guard lock(lock_);
    width_ = width;
    height_ = height;
  }
  void reset() { store(0, 0); }
  // The delivered size, when both numbers are at least 1.
  std::optional<FrameSize> size() const {
    std::lock_guard lock(lock_);
    if (width_ < 1 || height_ < 1) return std::nullopt;
    return FrameSize{width_, height_};
  }

 private:
  mutable std::mutex lock_;
  int64_t width_ = 0;
  int64_t height_ = 0;
};

}  // namespace trovix
