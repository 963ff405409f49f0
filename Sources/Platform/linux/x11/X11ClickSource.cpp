#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "Platform/dispatch/MainThread.h"
#include "Platform/linux/x11/X11Connection.h"
#include "Platform/system/ClickSource.h"
#include "Platform/system/Log.h"

namespace trovix {
namespace {

const Log& log() {
  static const Log l("clicks");
  return l;
}

// What the main thread and the watching thread share: the handler, and whether
// the monitor still exists (checked on the main thread before each delivery).
struct Delivery {
  ClickSource::Handler handler;
  std::atomic<bool> live{true};
};

// Button presses of every application, read from XInput2 raw events on the
// root window. Raw events carry no position; the pointer is asked for at once,
// on the same connection, so the position is the one of the press.
class X11ClickMonitor final : public ClickMonitor {
 public:
  // nullptr when the server can't be reached or has no XInput2 (logged).
  static std::shared_ptr<X11ClickMonitor> make(const std::string& display, ClickSource::Handler handler) {
    xcb_connection_t* c = connectToX(display.empty() ? nullptr : display.c_str(), nullptr);
    if (!c || xcb_connection_has_error(c)) {
      log().error("click monitoring: the X server cannot be reached");
      if (c) xcb_disconnect(c);
      return nullptr;
    }
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_input_id);
    XReply<xcb_input_xi_query_version_reply_t> version;
    if (ext && ext->present)
      version = XReply<xcb_input_xi_query_version_reply_t>(
          xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 2), nullptr));
    if (!version || version->major_version < 2) {
      log().error("click monitoring: the X server has no XInput2; clicks are not highlighted");
      xcb_disconnect(c);
      return nullptr;
    }
    const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
      log().error("click monitoring: no event descriptor (errno %d)", errno);
      xcb_disconnect(c);
      return nullptr;
    }
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    struct {
      xcb_input_event_mask_t head;
      uint32_t bits;
    } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS};
    xcb_void_cookie_t selected = xcb_input_xi_select_events_checked(c, root, 1, &mask.head);
    if (xcb_generic_error_t* error = xcb_request_check(c, selected)) {
      log().error("click monitoring: raw button events refused (X error %d)", int(error->error_code));
      free(error);
      close(wake);
      xcb_disconnect(c);
      return nullptr;
    }
    return std::shared_ptr<X11ClickMonitor>(new X11ClickMonitor(c, root, ext->major_opcode, wake, std::move(handler)));
  }

  ~X11ClickMonitor() override {
    delivery_->live = false;
    const uint64_t one = 1;
    if (write(wake_, &one, sizeof one) < 0) {
      // The descriptor is ours and open: a full counter still wakes the thread.
    }
    if (thread_.joinable()) thread_.join();
    close(wake_);
    xcb_disconnect(c_);
  }

 private:
  X11ClickMonitor(xcb_connection_t* c, xcb_window_t root, uint8_t opcode, int wake, ClickSource::Handler handler)
      : c_(c), root_(root), opcode_(opcode), wake_(wake), delivery_(std::make_shared<Delivery>()) {
    delivery_->handler = std::move(handler);
    thread_ = std::thread([this] { watch(); });
  }

  void watch() {
    pollfd fds[2] = {{xcb_get_file_descriptor(c_), POLLIN, 0}, {wake_, POLLIN, 0}};
    for (;;) {
      while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
        handle(e);
        free(e);
      }
      if (xcb_connection_has_error(c_)) {
        log().error("click monitoring: the connection to the X server was lost");
        return;
      }
      if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
      if (fds[1].revents) return;
    }
  }

  void handle(xcb_generic_event_t* e) {
    if ((e->response_type & 0x7f) != XCB_GE_GENERIC) return;
    auto* ge = reinterpret_cast<xcb_ge_generic_event_t*>(e);
    if (ge->extension != opcode_ || ge->event_type != XCB_INPUT_RAW_BUTTON_PRESS) return;
    const uint32_t button = reinterpret_cast<xcb_input_raw_button_press_event_t*>(e)->detail;
    if (button != 1 && button != 3) return;  // left and right only (no middle, no wheel)
    XReply<xcb_query_pointer_reply_t> pointer(xcb_query_pointer_reply(c_, xcb_query_pointer(c_, root_), nullptr));
    if (!pointer) return;
    GlobalClick click;
    click.button = button == 1 ? GlobalClick::Button::left : GlobalClick::Button::right;
    click.position = {double(pointer->root_x), double(pointer->root_y)};
    MainThread::post([delivery = delivery_, click] {
      if (delivery->live) delivery->handler(click);
    });
  }

  xcb_connection_t* c_;
  xcb_window_t root_;
  uint8_t opcode_;
  int wake_;
  std::shared_ptr<Delivery> delivery_;
  std::thread thread_;
};

class X11ClickSource final : public ClickSource {
 public:
  explicit X11ClickSource(std::string display) : display_(std::move(display)) {}
  bool isTrusted() override { return true; }
  std::shared_ptr<ClickMonitor> addMonitor(Handler handler) override {
    return X11ClickMonitor::make(display_, std::move(handler));
  }

 private:
  std::string display_;
};

}  // namespace

std::shared_ptr<ClickSource> makeX11ClickSource(const char* display) {
  return std::make_shared<X11ClickSource>(display ? std::string(display) : std::string());
}

}  // namespace trovix
