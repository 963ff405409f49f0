#pragma once
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Platform/linux/LinuxParts.h"
#include "Platform/screen/ScreenCaptureService.h"

#include "Platform/linux/x11/X11Connection.h"

namespace trovix::x11test {

// Generous bounds for things that do happen (a window shows, a frame comes);
// only reached when something is broken.
constexpr auto kPatience = std::chrono::seconds(15);

inline bool displayAnswers() {
  const char* d = std::getenv("DISPLAY");
  if (!d || !*d) return false;
  xcb_connection_t* c = connectToX(nullptr, nullptr);
  bool ok = c && !xcb_connection_has_error(c);
  if (c) xcb_disconnect(c);
  return ok;
}

#define TROVIX_NEEDS_X11()                                                                        \
  do {                                                                                            \
    if (!::trovix::x11test::displayAnswers())                                                     \
      GTEST_SKIP() << "needs an X display (DISPLAY unset or not answering; scripts/test starts Xvfb)"; \
  } while (0)

// Repeats `check` until it holds or patience runs out.
inline bool eventually(const std::function<bool()>& check, std::chrono::milliseconds patience = kPatience) {
  auto until = std::chrono::steady_clock::now() + patience;
  while (std::chrono::steady_clock::now() < until) {
    if (check()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return check();
}

// The window helper program, in its own process: windows of another
// application.
class HelperWindows {
 public:
  struct Spec {
    std::string title;
    uint32_t rgb;
    int x, y, w, h;
    bool namesProcess = true;  // false: no _NET_WM_PID
  };
  explicit HelperWindows(const std::vector<Spec>& specs) {
    int toChild[2], fromChild[2];
    if (pipe(toChild) || pipe(fromChild)) return;
    std::vector<std::string> args{TROVIX_X11_HELPER};
    for (const auto& s : specs) {
      char buf[256];
      std::snprintf(buf, sizeof buf, "%s:%06X:%d,%d,%d,%d%s", s.title.c_str(), s.rgb, s.x, s.y, s.w, s.h,
                    s.namesProcess ? "" : ":nopid");
      args.push_back(buf);
    }
    pid_ = fork();
    if (pid_ == 0) {
      dup2(toChild[0], 0);
      dup2(fromChild[1], 1);
      close(toChild[1]);
      close(fromChild[0]);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(toChild[0]);
    close(fromChild[1]);
    in_ = toChild[1];
    out_ = fromChild[0];
    auto line = readLine();
    std::istringstream words(line);
    std::string ready;
    words >> ready;
    if (ready != "ready") return;
    uint32_t id;
    while (words >> id) ids_.push_back(id);
  }
  ~HelperWindows() {
    if (in_ >= 0) close(in_);
    if (out_ >= 0) close(out_);
    if (pid_ > 0) {
      int status;
      // End of input ends the helper; a stuck one is stopped by its PID.
      for (int i = 0; i < 500 && waitpid(pid_, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (waitpid(pid_, &status, WNOHANG) == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
      }
    }
  }
  bool ready() const { return !ids_.empty(); }
  uint32_t id(size_t i) const { return ids_.at(i); }
  pid_t pid() const { return pid_; }
  // Sends one command and waits for its "ok".
  bool command(const std::string& text) {
    std::string line = text + "\n";
    if (write(in_, line.data(), line.size()) != ssize_t(line.size())) return false;
    return readLine() == "ok";
  }

 private:
  std::string readLine() {
    std::string line;
    auto until = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < until) {
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char ch;
      if (read(out_, &ch, 1) != 1) break;
      if (ch == '\n') return line;
      line += ch;
    }
    return line;
  }
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::vector<uint32_t> ids_;
};

// Windows of this process, straight through xcb.
class OwnWindows {
 public:
  OwnWindows() : c_(connectToX(nullptr, nullptr)) { screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data; }
  ~OwnWindows() { xcb_disconnect(c_); }
  // A plain window of one colour; `overrideRedirect` for an overlay that the
  // window manager leaves alone.
  uint32_t open(const std::string& title, uint32_t rgb, int x, int y, int w, int h, bool overrideRedirect) {
    xcb_window_t win = xcb_generate_id(c_);
    uint32_t values[] = {rgb, overrideRedirect ? 1u : 0u, XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, win, screen_->root, int16_t(x), int16_t(y), uint16_t(w), uint16_t(h), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, win, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8,
                        uint32_t(title.size()), title.data());
    uint32_t self = uint32_t(getpid());
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, win, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &self);
    uint32_t hints[18] = {};
    hints[0] = 1 | 2;
    hints[1] = uint32_t(x), hints[2] = uint32_t(y), hints[3] = uint32_t(w), hints[4] = uint32_t(h);
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, win, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18,
                        hints);
    xcb_map_window(c_, win);
    xcb_flush(c_);
    for (;;) {
      xcb_generic_event_t* e = xcb_wait_for_event(c_);
      if (!e) break;
      bool mapped = (e->response_type & 0x7f) == XCB_MAP_NOTIFY &&
                    reinterpret_cast<xcb_map_notify_event_t*>(e)->window == win;
      free(e);
      if (mapped) break;
    }
    return win;
  }
  void warpPointer(int x, int y) {
    xcb_warp_pointer(c_, XCB_NONE, screen_->root, 0, 0, 0, 0, int16_t(x), int16_t(y));
    free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
  }
  // The screen as the server shows it (plain GetImage), BGRX rows.
  std::vector<uint8_t> rootImage(int x, int y, int w, int h) {
    auto* r = xcb_get_image_reply(
        c_, xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, screen_->root, int16_t(x), int16_t(y), uint16_t(w), uint16_t(h), ~0u),
        nullptr);
    std::vector<uint8_t> out;
    if (r) {
      auto* d = xcb_get_image_data(r);
      out.assign(d, d + xcb_get_image_data_length(r));
      free(r);
    }
    return out;
  }
  xcb_connection_t* connection() const { return c_; }

 private:
  xcb_atom_t atom(const char* name) {
    auto* r = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, uint16_t(std::strlen(name)), name), nullptr);
    xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(r);
    return a;
  }
  xcb_connection_t* c_;
  xcb_screen_t* screen_;
};

// A picture kept from a frame: BGRA rows, tightly packed.
struct Picture {
  int width = 0, height = 0;
  std::vector<uint8_t> bgra;
  uint32_t rgbAt(int x, int y) const {
    const uint8_t* p = &bgra[(size_t(y) * size_t(width) + size_t(x)) * 4];
    return (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
  }
  static bool near(uint32_t a, uint32_t b, int tolerance) {
    for (int shift : {0, 8, 16})
      if (std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff)) > tolerance) return false;
    return true;
  }
  // Every pixel of the rectangle has this colour (within `tolerance` per
  // channel: scaling filters may round a flat colour by a level or two).
  bool uniform(int x, int y, int w, int h, uint32_t rgb, int tolerance = 0) const {
    for (int j = y; j < y + h; ++j)
      for (int i = x; i < x + w; ++i)
        if (!near(rgbAt(i, j), rgb, tolerance)) return false;
    return true;
  }
  // Pixels whose fourth byte is not 255 (X leaves it undefined; frames
  // must be opaque).
  size_t translucentPixels() const {
    size_t n = 0;
    for (size_t i = 3; i < bgra.size(); i += 4) n += bgra[i] != 0xff;
    return n;
  }
  bool writePPM(const std::string& path) const {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    std::fprintf(f, "P6\n%d %d\n255\n", width, height);
    for (size_t i = 0; i < size_t(width) * size_t(height); ++i) {
      uint8_t rgb[3] = {bgra[i * 4 + 2], bgra[i * 4 + 1], bgra[i * 4]};
      std::fwrite(rgb, 1, 3, f);
    }
    return std::fclose(f) == 0;
  }
};

// Collects a stream's frames: the latest complete picture, every frame's
// time and status, and the stop error.
class FrameLog {
 public:
  std::shared_ptr<SerialQueue> queue = SerialQueue::create("test.x11.frames");

  Stream::FrameHandler handler() {
    return [r = s_](const Ref<SampleBuffer>& frame) {
      std::lock_guard lock(r->mutex);
      r->times.push_back(frame->presentationTime.value);
      r->statuses.push_back(frame->frameStatus.value_or(ScreenFrameStatus::Blank));
      if (!frame->pixelBuffer) r->corners.push_back(std::nullopt);
      if (frame->pixelBuffer) {
        auto& px = *frame->pixelBuffer;
        Picture p;
        p.width = px.width();
        p.height = px.height();
        p.bgra.resize(size_t(p.width) * size_t(p.height) * 4);
        for (int y = 0; y < p.height; ++y)
          std::memcpy(&p.bgra[size_t(y) * size_t(p.width) * 4], px.baseAddress(0) + size_t(y) * size_t(px.bytesPerRow(0)),
                      size_t(p.width) * 4);
        r->corners.push_back(p.rgbAt(0, 0));
        r->latest = std::move(p);
        r->formatOK = r->formatOK && px.pixelFormat() == PixelFormat::BGRA && frame->format.isVideo();
      }
      r->changed.notify_all();
    };
  }
  // For setStoppedWithErrorHandler.
  std::function<void(const PlatformError&)> stoppedHandler() {
    return [r = s_](const PlatformError& e) {
      std::lock_guard lock(r->mutex);
      r->stopError = e;
      r->changed.notify_all();
    };
  }
  // Waits for a complete picture that satisfies `check`.
  std::optional<Picture> waitFor(const std::function<bool(const Picture&)>& check) {
    std::unique_lock lock(s_->mutex);
    std::optional<Picture> found;
    s_->changed.wait_for(lock, kPatience, [&] {
      if (s_->latest && check(*s_->latest)) found = s_->latest;
      return found.has_value() || s_->stopError.has_value();
    });
    return found;
  }
  bool waitForFrames(size_t n) {
    std::unique_lock lock(s_->mutex);
    return s_->changed.wait_for(lock, kPatience, [&] { return s_->times.size() >= n; });
  }
  std::optional<PlatformError> waitForStop() {
    std::unique_lock lock(s_->mutex);
    s_->changed.wait_for(lock, kPatience, [&] { return s_->stopError.has_value(); });
    return s_->stopError;
  }
  std::vector<int64_t> times() {
    std::lock_guard lock(s_->mutex);
    return s_->times;
  }
  // The colour of each frame's top-left pixel (none for idle frames).
  std::vector<std::optional<uint32_t>> corners() {
    std::lock_guard lock(s_->mutex);
    return s_->corners;
  }
  std::vector<ScreenFrameStatus> statuses() {
    std::lock_guard lock(s_->mutex);
    return s_->statuses;
  }
  bool formatOK() {
    std::lock_guard lock(s_->mutex);
    return s_->formatOK;
  }
  std::optional<Picture> latest() {
    std::lock_guard lock(s_->mutex);
    return s_->latest;
  }

 private:
  // Shared with the handlers: a frame or a stop still on its way when the log
  // goes (a test that ends early, a frame queued before the stop) lands here.
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<Picture> latest;
    std::vector<int64_t> times;
    std::vector<ScreenFrameStatus> statuses;
    std::vector<std::optional<uint32_t>> corners;
    std::optional<PlatformError> stopError;
    bool formatOK = true;
  };
  std::shared_ptr<State> s_ = std::make_shared<State>();
};

inline ShareableContent contentOf(ScreenCaptureService& service, ShareableContentQuery query = {}) {
  std::promise<ScreenCaptureService::ContentResult> p;
  service.currentContent(query, [&](ScreenCaptureService::ContentResult r) { p.set_value(std::move(r)); });
  auto r = p.get_future().get();
  if (auto* c = std::get_if<ShareableContent>(&r)) return *c;
  ADD_FAILURE() << "content query failed: " << std::get<PlatformError>(r).description;
  return {};
}

inline std::optional<PlatformError> start(Stream& s) {
  std::promise<std::optional<PlatformError>> p;
  s.startCapture([&](std::optional<PlatformError> e) { p.set_value(e); });
  return p.get_future().get();
}

inline void stop(Stream& s) {
  std::promise<void> p;
  s.stopCapture([&](std::optional<PlatformError>) { p.set_value(); });
  p.get_future().get();
}

inline const ShareableWindow* findWindow(const ShareableContent& c, uint32_t id) {
  for (const auto& w : c.windows)
    if (w.windowID == id) return &w;
  return nullptr;
}

}  // namespace trovix::x11test
