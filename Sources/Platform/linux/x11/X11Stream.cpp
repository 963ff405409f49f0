#include "Platform/linux/x11/X11Stream.h"

#include <chrono>

#include "Platform/linux/x11/X11Grabber.h"
#include "Platform/media/Clocks.h"
#include "Platform/system/Log.h"

namespace trovix {

X11Stream::X11Stream(std::string display, ContentFilter filter, StreamConfiguration config,
                     std::shared_ptr<SerialQueue> callbacks)
    : display_(std::move(display)), filter_(std::move(filter)), config_(config), callbacks_(std::move(callbacks)) {
  if (config_.width < 1) config_.width = 1;
  if (config_.height < 1) config_.height = 1;
  if (config_.queueDepth < 1) config_.queueDepth = 1;
}

X11Stream::~X11Stream() {
  {
    std::lock_guard lock(mutex_);
    stopRequested_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id()) thread_.detach();
    else thread_.join();
  }
}

bool X11Stream::addOutput(FrameHandler handler, std::shared_ptr<SerialQueue> queue, PlatformError* error) {
  std::lock_guard lock(mutex_);
  if (handler_ || !handler || !queue) {
    if (error) *error = {"trovix.x11", 10, "The stream output could not be added."};
    return false;
  }
  handler_ = std::make_shared<FrameHandler>(std::move(handler));
  queue_ = std::move(queue);
  return true;
}

void X11Stream::removeOutput() {
  std::lock_guard lock(mutex_);
  handler_.reset();
  queue_.reset();
}

void X11Stream::setStoppedWithErrorHandler(std::function<void(const PlatformError&)> handler) {
  std::lock_guard lock(mutex_);
  onStopped_ = handler ? std::make_shared<std::function<void(const PlatformError&)>>(std::move(handler)) : nullptr;
}

void X11Stream::joinThread() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void X11Stream::startCapture(Completion completion) {
  std::unique_lock lock(mutex_);
  if (capturing_) {
    lock.unlock();
    callbacks_->async([completion = std::move(completion)] {
      completion(PlatformError{"trovix.x11", 11, "The stream is already capturing."});
    });
    return;
  }
  // A thread left from a stop by itself.
  if (thread_.joinable()) {
    lock.unlock();
    joinThread();
    lock.lock();
  }
  capturing_ = true;
  stopRequested_ = false;
  thread_ = std::thread([this, completion = std::move(completion)]() mutable { run(std::move(completion)); });
}

void X11Stream::stopCapture(Completion completion) {
  {
    std::lock_guard lock(mutex_);
    stopRequested_ = true;
  }
  wake_.notify_all();
  // Wait for the thread off the caller's stack: after this the thread makes
  // no frame, then the completion runs.
  std::weak_ptr<X11Stream> weak = weak_from_this();
  callbacks_->async([weak, completion = std::move(completion)] {
    if (auto self = weak.lock()) {
      self->joinThread();
      std::lock_guard lock(self->mutex_);
      self->capturing_ = false;
    }
    completion(std::nullopt);
  });
}

void X11Stream::run(Completion started) {
  PlatformError error;
  std::unique_ptr<X11Grabber> grabber = X11Grabber::make(display_, filter_, config_, &error);
  if (!grabber) {
    {
      std::lock_guard lock(mutex_);
      capturing_ = false;
    }
    callbacks_->async([started = std::move(started), error] { started(error); });
    return;
  }
  bool alwaysGrab;
  {
    std::lock_guard lock(mutex_);
    alwaysGrab = alwaysGrab_;
  }
  grabber->setAlwaysGrab(alwaysGrab);
  callbacks_->async([started = std::move(started)] { started(std::nullopt); });

  MediaTime period = config_.minimumFrameInterval;
  if (!period.isNumeric() || period.value <= 0) period = MediaTime(1, 60);
  const int64_t periodNanos = period.convertScale(1000000000).value;
  auto pool = PixelBufferPool::create(config_.width, config_.height, PixelFormat::BGRA);
  using Clock = std::chrono::steady_clock;  // CLOCK_MONOTONIC, the host clock
  auto next = Clock::now();
  bool onGrid = false;
  uint64_t dropped = 0;

  for (;;) {
    {
      std::unique_lock lock(mutex_);
      wake_.wait_until(lock, next, [&] { return stopRequested_; });
      if (stopRequested_) break;
    }
    Ref<PixelBuffer> pixels = pool->make();
    int64_t stamp = 0;
    auto result = grabber->grab(*pixels, &stamp, &error);
    if (result == X11Grabber::Result::Lost) {
      std::shared_ptr<std::function<void(const PlatformError&)>> handler;
      bool report = false;
      {
        std::lock_guard lock(mutex_);
        report = !stopRequested_;
        capturing_ = false;
        handler = onStopped_;
      }
      Log("capture").error("screen stream stopped: %s", error.description.c_str());
      if (report && handler) callbacks_->async([handler, error] { (*handler)(error); });
      break;
    }
    Ref<SampleBuffer> frame;
    if (result == X11Grabber::Result::Frame) {
      frame = SampleBuffer::makeVideo(std::move(pixels), MediaTime::fromNanos(stamp), period);
      frame->frameStatus = ScreenFrameStatus::Complete;
    } else {
      // Nothing changed on screen: a status-only frame without pixels.
      frame = SampleBuffer::makeAudio(AudioFormat{}, 0, MediaTime::fromNanos(stamp));
      frame->format = FormatDescription{};
      frame->numSamples = 0;
      frame->duration = period;
      frame->frameStatus = ScreenFrameStatus::Idle;
    }
    std::shared_ptr<FrameHandler> handler;
    std::shared_ptr<SerialQueue> queue;
    {
      std::lock_guard lock(mutex_);
      handler = handler_;
      queue = queue_;
    }
    if (handler && queue) {
      if (inFlight_->load() >= config_.queueDepth) {
        ++dropped;  // the output is behind: the queue holds what it may
        // A dropped picture is read again at the next tick; otherwise a still
        // screen would never deliver the change it showed.
        if (result == X11Grabber::Result::Frame) grabber->rereadNextTime();
      } else {
        inFlight_->fetch_add(1);
        queue->async([handler, frame, inFlight = inFlight_] {
          (*handler)(frame);
          inFlight->fetch_sub(1);
        });
      }
    }
    if (!onGrid && result == X11Grabber::Result::Frame) {
      // The first picture may come late (the first read of the screen sets
      // up more than later ones): the ticks follow it, so every later picture
      // is read a whole number of frames after it, as its receiver's frame
      // grid, fixed by that first picture, expects.
      onGrid = true;
      next = Clock::time_point(std::chrono::nanoseconds(stamp));
    }
    next += std::chrono::nanoseconds(periodNanos);
    const auto now = Clock::now();
    if (next < now) {
      // Late by more than a frame: keep to the grid, skip the missed ticks.
      const auto behind = (now - next).count();
      next += std::chrono::nanoseconds((behind / periodNanos + 1) * periodNanos);
    }
  }
  if (dropped) Log("capture").info("screen stream dropped %llu frames: output behind", (unsigned long long)dropped);
}

}  // namespace trovix
