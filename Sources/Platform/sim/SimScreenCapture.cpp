#include "Platform/sim/SimScreenCapture.h"

#include "Platform/media/Clocks.h"
#include "Platform/sim/SimPattern.h"
#include "Platform/sim/SimTicker.h"

namespace trovix {

// ---- content ---------------------------------------------------------------------

ShareableContent SimScreenCapture::contentOf(SimWorld& w, ShareableContentQuery query) {
  std::lock_guard lock(w.mutex);
  ShareableContent c;
  for (const auto& d : w.displays) {
    if (!d->isConnected()) continue;
    const auto& s = d->spec();
    c.displays.push_back({s.displayID, s.widthPoints, s.heightPoints,
                          {s.originX, s.originY, double(s.widthPoints), double(s.heightPoints)}});
  }
  c.applications = w.applications;
  for (const auto& win : w.windows) {
    if (query.onScreenWindowsOnly && !win.onScreen) continue;
    ShareableWindow sw;
    sw.windowID = win.windowID;
    sw.frame = win.frame;
    sw.title = win.title;
    sw.isOnScreen = win.onScreen;
    for (const auto& app : w.applications)
      if (app.processID == win.ownerProcessID) sw.owningApplication = app;
    c.windows.push_back(std::move(sw));
  }
  return c;
}

void SimScreenCapture::currentContent(ShareableContentQuery query, std::function<void(ContentResult)> completion) {
  std::weak_ptr<SimWorld> weak = world_;
  world_->callbackQueue->async([weak, query, completion = std::move(completion)] {
    auto w = weak.lock();
    if (!w) return completion(PlatformError{"sim.screen", -3801, "The screen capture service is gone."});
    std::optional<PlatformError> error;
    {
      std::lock_guard lock(w->mutex);
      error = w->contentQueryError;
    }
    if (error) return completion(*error);
    completion(contentOf(*w, query));
  });
}

std::vector<Screen> SimScreenCapture::screens() {
  std::lock_guard lock(world_->mutex);
  std::vector<Screen> out;
  double mainHeight = 0;
  for (const auto& d : world_->displays)
    if (d->isConnected()) {
      mainHeight = d->spec().originY + d->spec().heightPoints;
      break;
    }
  for (const auto& d : world_->displays) {
    const auto& s = d->spec();
    if (!d->isConnected() || !s.hasScreen) continue;
    Screen screen;
    screen.screenNumber = s.displayID;
    screen.backingScaleFactor = s.scale;
    // Screens use the bottom-up global space: y measured up from the main
    // display's bottom edge.
    screen.frame = {s.originX, mainHeight - (s.originY + s.heightPoints), double(s.widthPoints),
                    double(s.heightPoints)};
    screen.localizedName = s.name;
    out.push_back(std::move(screen));
  }
  return out;
}

std::shared_ptr<Stream> SimScreenCapture::makeStream(const ContentFilter& filter, const StreamConfiguration& config) {
  auto s = std::make_shared<SimStream>(world_, filter, config);
  std::lock_guard lock(world_->mutex);
  std::erase_if(world_->streams, [](const auto& w) { return w.expired(); });
  world_->streams.push_back(s);
  return s;
}

// ---- stream ------------------------------------------------------------------------

SimStream::SimStream(std::shared_ptr<SimWorld> world, ContentFilter filter, StreamConfiguration config)
    : world_(std::move(world)), filter_(std::move(filter)), config_(config) {
  if (filter_.display) {
    displayID_ = filter_.display->displayID;
    seed_ = displayID_;
  } else if (filter_.window) {
    seed_ = filter_.window->windowID;
    // The display under the window's top-left corner, else the first one.
    std::lock_guard lock(world_->mutex);
    for (const auto& d : world_->displays) {
      const auto& s = d->spec();
      if (!displayID_) displayID_ = s.displayID;
      if (filter_.window->frame.x >= s.originX && filter_.window->frame.x < s.originX + s.widthPoints &&
          filter_.window->frame.y >= s.originY && filter_.window->frame.y < s.originY + s.heightPoints) {
        displayID_ = s.displayID;
        break;
      }
    }
  }
  if (config_.width < 1) config_.width = 1;
  if (config_.height < 1) config_.height = 1;
}

SimStream::~SimStream() {
  std::shared_ptr<SimTicker> t;
  {
    std::lock_guard lock(mutex_);
    t = std::move(ticker_);
  }
  if (t) t->stop();
}

bool SimStream::addOutput(FrameHandler handler, std::shared_ptr<SerialQueue> queue, PlatformError* error) {
  std::lock_guard lock(mutex_);
  if (handler_ || !handler || !queue) {
    if (error) *error = {"sim.screen", -3802, "The stream output could not be added."};
    return false;
  }
  handler_ = std::make_shared<FrameHandler>(std::move(handler));
  queue_ = std::move(queue);
  return true;
}

void SimStream::removeOutput() {
  std::lock_guard lock(mutex_);
  handler_.reset();
  queue_.reset();
}

bool SimStream::isCapturing() const {
  std::lock_guard lock(mutex_);
  return capturing_;
}

void SimStream::startCapture(Completion completion) {
  std::optional<PlatformError> error;
  auto display = world_->display(displayID_);
  {
    std::lock_guard wlock(world_->mutex);
    error = world_->contentQueryError;
  }
  if (!error && (!display || !display->isConnected()))
    error = PlatformError{"sim.screen", -3815, "The display to capture is not available."};
  std::shared_ptr<SimTicker> ticker;
  if (!error) {
    std::lock_guard lock(mutex_);
    if (capturing_) {
      error = PlatformError{"sim.screen", -3805, "The stream is already capturing."};
    } else {
      capturing_ = true;
      if (!ticker_) ticker_ = SimTicker::make(SerialQueue::create("com.trovix.sim.stream." + std::to_string(displayID_)));
      ticker = ticker_;
    }
  }
  if (ticker) {
    MediaTime period = config_.minimumFrameInterval;
    if (!period.isNumeric() || period.value <= 0) period = MediaTime(1, 60);
    int64_t now = Clocks::hostNanos();
    previousDue_ = now;
    std::weak_ptr<SimStream> weak = weak_from_this();
    ticker->start(
        now + display->startDelay(), period,
        [weak](int64_t k, int64_t due) {
          if (auto self = weak.lock()) self->tick(k, due);
        },
        1);
  }
  world_->callbackQueue->async([completion = std::move(completion), error] { completion(error); });
}

void SimStream::stopCapture(Completion completion) {
  std::shared_ptr<SimTicker> t;
  {
    std::lock_guard lock(mutex_);
    capturing_ = false;
    t = ticker_;
  }
  if (t) t->stop();
  world_->callbackQueue->async([completion = std::move(completion)] { completion(std::nullopt); });
}

void SimStream::setStoppedWithErrorHandler(std::function<void(const PlatformError&)> handler) {
  std::lock_guard lock(mutex_);
  onStopped_ = handler ? std::make_shared<std::function<void(const PlatformError&)>>(std::move(handler)) : nullptr;
}

void SimStream::fail(const PlatformError& error) {
  std::shared_ptr<SimTicker> t;
  std::shared_ptr<std::function<void(const PlatformError&)>> handler;
  {
    std::lock_guard lock(mutex_);
    if (!capturing_) return;
    capturing_ = false;
    t = ticker_;
    handler = onStopped_;
  }
  if (t) t->stop();
  if (handler) world_->callbackQueue->async([handler, error] { (*handler)(error); });
}

void SimStream::tick(int64_t k, int64_t due) {
  auto display = world_->display(displayID_);
  if (!display || !display->isConnected()) {
    fail({"sim.screen", -3815, "The display being captured is no longer available."});
    return;
  }
  int64_t previous = previousDue_;
  previousDue_ = due;
  if (display->stalledAt(due)) return;
  std::shared_ptr<FrameHandler> handler;
  std::shared_ptr<SerialQueue> queue;
  {
    std::lock_guard lock(mutex_);
    handler = handler_;
    queue = queue_;
  }
  MediaTime period = config_.minimumFrameInterval;
  if (!period.isNumeric() || period.value <= 0) period = MediaTime(1, 60);
  Ref<SampleBuffer> frame;
  bool white = display->whiteBetween(previous, due);
  if (display->stillAt(due) && !white) {
    // Nothing changed on screen: a status-only frame without pixels.
    frame = SampleBuffer::makeAudio(AudioFormat{}, 0, MediaTime::fromNanos(due - display->jitterFor(uint64_t(k))));
    frame->format = FormatDescription{};
    frame->numSamples = 0;
    frame->duration = period;
    frame->frameStatus = ScreenFrameStatus::Idle;
  } else {
    if (!pool_) pool_ = PixelBufferPool::create(config_.width, config_.height, config_.pixelFormat);
    auto pixels = pool_->make();
    SimPattern::draw(*pixels, frameCounter_++, seed_, white);
    frame = SampleBuffer::makeVideo(std::move(pixels), MediaTime::fromNanos(due - display->jitterFor(uint64_t(k))),
                                    period);
    frame->frameStatus = ScreenFrameStatus::Complete;
  }
  if (handler && queue) queue->async([handler, frame] { (*handler)(frame); });
}

}  // namespace trovix
