#include "Platform/linux/v4l2/V4l2Outputs.h"

namespace trovix {

void V4l2VideoDataOutput::setSampleBufferDelegate(SampleBufferHandler handler, std::shared_ptr<SerialQueue> queue) {
  std::lock_guard lock(mutex_);
  if (handler && queue) {
    handler_ = std::make_shared<SampleBufferHandler>(std::move(handler));
    queue_ = std::move(queue);
  } else {
    handler_.reset();
    queue_.reset();
  }
}

void V4l2VideoDataOutput::setPixelFormat(std::optional<uint32_t> pixelFormat) {
  std::lock_guard lock(mutex_);
  pixelFormat_ = pixelFormat;
}

std::optional<uint32_t> V4l2VideoDataOutput::pixelFormat() const {
  std::lock_guard lock(mutex_);
  return pixelFormat_;
}

bool V4l2VideoDataOutput::deliver(const Ref<SampleBuffer>& buffer) {
  std::shared_ptr<SampleBufferHandler> handler;
  std::shared_ptr<SerialQueue> queue;
  {
    std::lock_guard lock(mutex_);
    handler = handler_;
    queue = queue_;
  }
  if (!handler) return false;
  if (discard_.load() && inFlight_.load() > 0) {
    dropped_.fetch_add(1);
    return false;
  }
  Slot* slot = nullptr;
  for (auto& s : slots_) {
    bool expected = false;
    if (s.busy.compare_exchange_strong(expected, true)) {
      slot = &s;
      break;
    }
  }
  if (!slot) {
    dropped_.fetch_add(1);
    return false;
  }
  slot->buffer = buffer;
  slot->handler = std::move(handler);
  slot->output = shared_from_this();
  slot->inFlight = &inFlight_;
  inFlight_.fetch_add(1);
  queue->async([slot] {
    // The slot keeps the output (and so itself) alive until it is released.
    auto output = std::move(slot->output);
    auto handler = std::move(slot->handler);
    Ref<SampleBuffer> buffer = std::move(slot->buffer);
    auto* inFlight = slot->inFlight;
    slot->busy.store(false);
    (*handler)(*output, buffer);
    inFlight->fetch_sub(1);
  });
  return true;
}

}  // namespace trovix
