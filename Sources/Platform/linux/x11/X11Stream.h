#pragma once
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "Platform/screen/Stream.h"

namespace trovix {

class X11Grabber;

// A screen-capture stream on X11. Its own thread reads one picture per minimum
// frame interval on the host clock (up to 60 a second) through its own X
// connection and hands it, as a frame stamped with the time it was read, to
// the output queue. When nothing changed on screen (no damage, cursor still)
// an idle status frame without pixels comes instead. When more frames than the
// queue depth wait for the output, the new one is dropped. When the source
// goes (monitor removed, window closed, X connection lost) the stream stops
// and calls its stopped-with-error handler.
class X11Stream final : public Stream, public std::enable_shared_from_this<X11Stream> {
 public:
  X11Stream(std::string display, ContentFilter filter, StreamConfiguration config,
            std::shared_ptr<SerialQueue> callbacks);
  ~X11Stream() override;

  bool addOutput(FrameHandler handler, std::shared_ptr<SerialQueue> queue, PlatformError* error) override;
  void removeOutput() override;
  void startCapture(Completion completion) override;
  void stopCapture(Completion completion) override;
  void setStoppedWithErrorHandler(std::function<void(const PlatformError&)> handler) override;
  const ContentFilter& filter() const override { return filter_; }
  const StreamConfiguration& configuration() const override { return config_; }

  // Test and benchmark hook: every tick reads a picture, changed or not.
  void setAlwaysGrab(bool on) { alwaysGrab_ = on; }

 private:
  void run(Completion started);
  void joinThread();

  std::string display_;
  ContentFilter filter_;
  StreamConfiguration config_;
  std::shared_ptr<SerialQueue> callbacks_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::shared_ptr<FrameHandler> handler_;
  std::shared_ptr<SerialQueue> queue_;
  std::shared_ptr<std::function<void(const PlatformError&)>> onStopped_;
  std::thread thread_;
  bool capturing_ = false;
  bool stopRequested_ = false;
  bool alwaysGrab_ = false;
  std::shared_ptr<std::atomic<int>> inFlight_ = std::make_shared<std::atomic<int>>(0);
};

}  // namespace trovix
