#pragma once
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "Platform/capture/CaptureSession.h"

namespace trovix {

// A camera's video data output. Frames reach the delegate's queue through a
// small ring of delivery slots made up front, so handing a frame over costs no
// heap allocation: each queued item captures one slot pointer.
class V4l2VideoDataOutput final : public VideoDataOutput, public std::enable_shared_from_this<V4l2VideoDataOutput> {
 public:
  void setSampleBufferDelegate(SampleBufferHandler handler, std::shared_ptr<SerialQueue> queue) override;
  void setPixelFormat(std::optional<uint32_t> pixelFormat) override;
  std::optional<uint32_t> pixelFormat() const override;
  void setAlwaysDiscardsLateVideoFrames(bool discard) override { discard_.store(discard); }
  bool alwaysDiscardsLateVideoFrames() const override { return discard_.load(); }

  // The pixel format frames are made in: the requested one, else NV12 video range.
  uint32_t deliveredFormat() const { return pixelFormat().value_or(PixelFormat::NV12); }
  // Queues `buffer` for the delegate; false when there is none, when late
  // frames are discarded and the delegate is still busy, or when every slot is
  // in flight. Any thread.
  bool deliver(const Ref<SampleBuffer>& buffer);
  uint64_t droppedFrames() const { return dropped_.load(); }

 private:
  struct Slot {
    std::atomic<bool> busy{false};
    Ref<SampleBuffer> buffer;
    std::shared_ptr<SampleBufferHandler> handler;
    std::shared_ptr<V4l2VideoDataOutput> output;
    std::atomic<int>* inFlight = nullptr;
  };
  static constexpr size_t kSlots = 8;

  mutable std::mutex mutex_;  // the delegate and the pixel format
  std::shared_ptr<SampleBufferHandler> handler_;
  std::shared_ptr<SerialQueue> queue_;
  std::optional<uint32_t> pixelFormat_;
  std::atomic<bool> discard_{true};
  std::atomic<int> inFlight_{0};
  std::atomic<uint64_t> dropped_{0};
  std::array<Slot, kSlots> slots_;
};

class V4l2DeviceInput final : public CaptureDeviceInput {
 public:
  explicit V4l2DeviceInput(std::shared_ptr<CaptureDevice> d) : device_(std::move(d)) {}
  std::shared_ptr<CaptureDevice> device() const override { return device_; }

 private:
  std::shared_ptr<CaptureDevice> device_;
};

}  // namespace trovix
