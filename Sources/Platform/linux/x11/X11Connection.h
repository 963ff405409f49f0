#pragma once
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace trovix {

// xcb_connect, one at a time in the process: it reads the X authority file
// through libXau, whose XauFileName builds the file's name in a static buffer
// that is not safe to fill from two threads at once (a stream's thread and
// the service's watcher both connect).
xcb_connection_t* connectToX(const char* display, int* screen);

// One connection to the X server named by DISPLAY, with the extensions screen
// capture uses. Each stream owns its own connection so that its events (damage,
// window changes) reach only its own thread; the service keeps one for queries.
class X11Connection {
 public:
  // nullptr and a readable reason when the server can't be reached or lacks
  // what capture needs (MIT-SHM). An empty name means DISPLAY.
  static std::unique_ptr<X11Connection> open(const std::string& display, std::string* why);
  // The display the connection was opened on (":0").
  const std::string& displayName() const { return display_; }
  ~X11Connection();
  X11Connection(const X11Connection&) = delete;
  X11Connection& operator=(const X11Connection&) = delete;

  xcb_connection_t* get() const { return c_; }
  xcb_screen_t* screen() const { return screen_; }
  xcb_window_t root() const { return screen_->root; }
  bool broken() const { return xcb_connection_has_error(c_) != 0; }

  bool hasRandr() const { return randr_; }
  bool hasXFixes() const { return xfixes_; }
  bool hasDamage() const { return damage_; }
  bool hasComposite() const { return composite_; }
  bool hasRender() const { return render_; }
  uint8_t damageEventBase() const { return damageEvent_; }

  // Interned once per connection; thread-safe.
  xcb_atom_t atom(const char* name);

 private:
  X11Connection() = default;
  std::string display_;
  xcb_connection_t* c_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
  bool randr_ = false, xfixes_ = false, damage_ = false, composite_ = false, render_ = false;
  uint8_t damageEvent_ = 0;
  std::mutex atomMutex_;
  std::map<std::string, xcb_atom_t> atoms_;
};

// Frees an xcb reply on scope exit.
template <class T>
struct XReply {
  T* p = nullptr;
  XReply() = default;
  explicit XReply(T* r) : p(r) {}
  ~XReply() { free(p); }
  XReply(const XReply&) = delete;
  XReply& operator=(const XReply&) = delete;
  XReply(XReply&& o) noexcept : p(o.p) { o.p = nullptr; }
  XReply& operator=(XReply&& o) noexcept {
    if (this != &o) {
      free(p);
      p = o.p;
      o.p = nullptr;
    }
    return *this;
  }
  T* operator->() const { return p; }
  T& operator*() const { return *p; }
  explicit operator bool() const { return p != nullptr; }
};

}  // namespace trovix
