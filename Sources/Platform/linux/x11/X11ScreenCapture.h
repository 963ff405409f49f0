#pragma once
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "Platform/capture/DeviceNotifications.h"
#include "Platform/linux/x11/X11Connection.h"
#include "Platform/linux/x11/X11Content.h"
#include "Platform/screen/ScreenCaptureService.h"

namespace trovix {

// The screen-capture service on X11: content from the server's monitors and
// window tree, screens from its monitors, streams that read through shared
// memory. A watcher thread posts "screen parameters changed" when the
// monitors change (RandR events, and a look every second for changes that
// send none).
class X11ScreenCapture final : public ScreenCaptureService, public std::enable_shared_from_this<X11ScreenCapture> {
 public:
  X11ScreenCapture(std::unique_ptr<X11Connection> connection, std::shared_ptr<DeviceNotifications> notifications);
  ~X11ScreenCapture() override;

  void currentContent(ShareableContentQuery query, std::function<void(ContentResult)> completion) override;
  std::vector<Screen> screens() override;
  std::shared_ptr<Stream> makeStream(const ContentFilter& filter, const StreamConfiguration& config) override;

 private:
  void watch(std::vector<X11Monitor> known);

  const std::string display_;
  std::mutex mutex_;  // guards x_
  std::unique_ptr<X11Connection> x_;
  std::shared_ptr<DeviceNotifications> notifications_;
  std::shared_ptr<SerialQueue> callbacks_;
  int wakePipe_[2] = {-1, -1};
  std::thread watcher_;
};

// Where the screen can't be captured (a Wayland session, no display): no
// displays, and every query and stream start reports why.
class UnavailableScreenCapture final : public ScreenCaptureService {
 public:
  explicit UnavailableScreenCapture(std::string reason);
  void currentContent(ShareableContentQuery query, std::function<void(ContentResult)> completion) override;
  std::vector<Screen> screens() override { return {}; }
  std::shared_ptr<Stream> makeStream(const ContentFilter& filter, const StreamConfiguration& config) override;

 private:
  PlatformError error_;
  std::shared_ptr<SerialQueue> callbacks_;
};

}  // namespace trovix
