#include "Platform/linux/x11/X11ScreenCapture.h"

#include <poll.h>
#include <unistd.h>
#include <xcb/randr.h>

#include <cstdlib>
#include <string_view>

#include "Platform/linux/LinuxParts.h"
#include "Platform/linux/x11/X11Stream.h"

namespace trovix {

// ---- service -----------------------------------------------------------------------

X11ScreenCapture::X11ScreenCapture(std::unique_ptr<X11Connection> connection,
                                   std::shared_ptr<DeviceNotifications> notifications)
    : display_(connection->displayName()),
      x_(std::move(connection)),
      notifications_(std::move(notifications)),
      callbacks_(SerialQueue::create("com.trovix.x11.screen")) {
  // The monitors as they are now, before the service is handed out: a change
  // made right after is told even when the watcher's thread starts late.
  auto known = readMonitors(*x_);
  if (pipe(wakePipe_) == 0)
    watcher_ = std::thread([this, known = std::move(known)]() mutable { watch(std::move(known)); });
}

X11ScreenCapture::~X11ScreenCapture() {
  if (watcher_.joinable()) {
    char one = 1;
    (void)!write(wakePipe_[1], &one, 1);
    watcher_.join();
  }
  for (int fd : wakePipe_)
    if (fd >= 0) close(fd);
}

void X11ScreenCapture::watch(std::vector<X11Monitor> known) {
  std::string why;
  auto x = X11Connection::open(display_, &why);
  if (!x) return;
  if (x->hasRandr()) {
    xcb_randr_select_input(x->get(), x->root(),
                           XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                               XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE);
    xcb_flush(x->get());
  }
  for (;;) {
    pollfd fds[2] = {{xcb_get_file_descriptor(x->get()), POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
    int n = poll(fds, 2, 1000);
    if (n > 0 && (fds[1].revents & POLLIN)) return;
    while (auto* e = xcb_poll_for_event(x->get())) free(e);
    if (x->broken()) return;
    auto now = readMonitors(*x);
    if (now != known) {
      known = std::move(now);
      DeviceNotification note;
      note.kind = DeviceNotification::Kind::ScreenParametersChanged;
      if (notifications_) notifications_->post(note);
    }
  }
}

void X11ScreenCapture::currentContent(ShareableContentQuery query, std::function<void(ContentResult)> completion) {
  std::weak_ptr<X11ScreenCapture> weak = weak_from_this();
  callbacks_->async([weak, query, completion = std::move(completion)] {
    auto self = weak.lock();
    if (!self) return completion(PlatformError{"trovix.x11", 9, "The screen capture service is gone."});
    std::unique_lock lock(self->mutex_);
    if (self->x_->broken()) {
      std::string why;
      if (auto again = X11Connection::open(self->display_, &why)) self->x_ = std::move(again);
      else return completion(PlatformError{"trovix.x11", 5, "Screen capture is unavailable: " + why + "."});
    }
    auto content = readContent(*self->x_, query);
    lock.unlock();
    completion(std::move(content));
  });
}

std::vector<Screen> X11ScreenCapture::screens() {
  std::lock_guard lock(mutex_);
  if (x_->broken()) return {};
  return screensOf(readMonitors(*x_));
}

std::shared_ptr<Stream> X11ScreenCapture::makeStream(const ContentFilter& filter, const StreamConfiguration& config) {
  return std::make_shared<X11Stream>(display_, filter, config, callbacks_);
}

// ---- no screen capture ------------------------------------------------------------

namespace {
class RefusingStream final : public Stream {
 public:
  RefusingStream(ContentFilter f, StreamConfiguration c, PlatformError e, std::shared_ptr<SerialQueue> q)
      : filter_(std::move(f)), config_(c), error_(std::move(e)), queue_(std::move(q)) {}
  bool addOutput(FrameHandler, std::shared_ptr<SerialQueue>, PlatformError*) override { return true; }
  void removeOutput() override {}
  void startCapture(Completion completion) override {
    queue_->async([completion = std::move(completion), e = error_] { completion(e); });
  }
  void stopCapture(Completion completion) override {
    queue_->async([completion = std::move(completion)] { completion(std::nullopt); });
  }
  void setStoppedWithErrorHandler(std::function<void(const PlatformError&)>) override {}
  const ContentFilter& filter() const override { return filter_; }
  const StreamConfiguration& configuration() const override { return config_; }

 private:
  ContentFilter filter_;
  StreamConfiguration config_;
  PlatformError error_;
  std::shared_ptr<SerialQueue> queue_;
};
}  // namespace

UnavailableScreenCapture::UnavailableScreenCapture(std::string reason)
    : error_{"trovix.x11", 7, std::move(reason)}, callbacks_(SerialQueue::create("com.trovix.x11.unavailable")) {}

void UnavailableScreenCapture::currentContent(ShareableContentQuery, std::function<void(ContentResult)> completion) {
  callbacks_->async([completion = std::move(completion), e = error_] { completion(e); });
}

std::shared_ptr<Stream> UnavailableScreenCapture::makeStream(const ContentFilter& filter,
                                                            const StreamConfiguration& config) {
  return std::make_shared<RefusingStream>(filter, config, error_, callbacks_);
}

// ---- maker -------------------------------------------------------------------------

std::shared_ptr<ScreenCaptureService> makeUnavailableScreenCapture(std::string reason) {
  return std::make_shared<UnavailableScreenCapture>(std::move(reason));
}

namespace {
bool isWaylandSession() {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const char* session = std::getenv("XDG_SESSION_TYPE");
  return (wayland && *wayland) || (session && std::string_view(session) == "wayland");
}
}  // namespace

std::shared_ptr<ScreenCaptureService> makeX11ScreenCapture(std::shared_ptr<DeviceNotifications> notifications,
                                                           std::string* why) {
  if (isWaylandSession()) {
    // XWayland would hand out black pictures of every Wayland window: say so
    // rather than record them.
    return makeUnavailableScreenCapture(
        "Screen capture is unavailable on a Wayland session: Trovix records the screen through X11, which sees "
        "Wayland windows as black. Log in to an X11 session to record the screen.");
  }
  std::string reason;
  auto x = X11Connection::open({}, &reason);
  if (x) return std::make_shared<X11ScreenCapture>(std::move(x), std::move(notifications));
  if (why) *why = reason;
  return nullptr;
}

}  // namespace trovix
