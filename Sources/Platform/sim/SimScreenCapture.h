#pragma once
#include <memory>
#include <mutex>

#include "Platform/screen/ScreenCaptureService.h"
#include "Platform/sim/SimWorld.h"

namespace trovix {

class SimTicker;

// A stream of the simulated backend: frames of the display's (or window's)
// test pattern at the configured size and pixel format, one per minimum frame
// interval on the host clock, counter = frames since start. While the display
// is still, idle status frames without pixels come instead; in a stall nothing
// comes; when the display goes away the stream stops with an error.
class SimStream final : public Stream, public std::enable_shared_from_this<SimStream> {
 public:
  SimStream(std::shared_ptr<SimWorld> world, ContentFilter filter, StreamConfiguration config);
  ~SimStream() override;

  bool addOutput(FrameHandler handler, std::shared_ptr<SerialQueue> queue, PlatformError* error) override;
  void removeOutput() override;
  void startCapture(Completion completion) override;
  void stopCapture(Completion completion) override;
  void setStoppedWithErrorHandler(std::function<void(const PlatformError&)> handler) override;
  const ContentFilter& filter() const override { return filter_; }
  const StreamConfiguration& configuration() const override { return config_; }

  // Simulation side: the stream stops by itself with `error`.
  void fail(const PlatformError& error);
  uint32_t displayID() const { return displayID_; }
  bool isCapturing() const;

 private:
  void tick(int64_t k, int64_t due);

  std::shared_ptr<SimWorld> world_;
  ContentFilter filter_;
  StreamConfiguration config_;
  uint32_t displayID_ = 0;
  uint32_t seed_ = 0;
  mutable std::mutex mutex_;
  std::shared_ptr<Stream::FrameHandler> handler_;
  std::shared_ptr<SerialQueue> queue_;
  std::shared_ptr<std::function<void(const PlatformError&)>> onStopped_;
  std::shared_ptr<SimTicker> ticker_;
  bool capturing_ = false;
  // Touched only by ticks (the ticker's queue).
  std::shared_ptr<PixelBufferPool> pool_;
  int64_t previousDue_ = 0;
  uint32_t frameCounter_ = 0;
};

class SimScreenCapture final : public ScreenCaptureService {
 public:
  explicit SimScreenCapture(std::shared_ptr<SimWorld> world) : world_(std::move(world)) {}
  void currentContent(ShareableContentQuery query, std::function<void(ContentResult)> completion) override;
  std::vector<Screen> screens() override;
  std::shared_ptr<Stream> makeStream(const ContentFilter& filter, const StreamConfiguration& config) override;

  // The content as it stands (what a successful query returns).
  static ShareableContent contentOf(SimWorld& world, ShareableContentQuery query);

 private:
  std::shared_ptr<SimWorld> world_;
};

}  // namespace trovix
