#pragma once
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Platform/linux/x11/X11Connection.h"
#include "Platform/linux/x11/X11Content.h"
#include "Platform/media/PlatformError.h"
#include "Platform/media/SampleBuffer.h"
#include "Platform/screen/ContentFilter.h"
#include "Platform/screen/StreamConfiguration.h"

namespace trovix {

// Reads the pictures of one stream from the X server: a monitor's area (or a
// part of it) from the root window, or one window's own pixels through
// Composite, into shared memory; draws the cursor at its hot spot; scales to
// the output size with libyuv. Windows the filter leaves out are painted over
// on the server: Composite names every top-level window's pixmap and XRender
// paints what lies under the left-out windows into a pixmap of our own, which
// is then read instead of the root window. Used by one thread only.
class X11Grabber {
 public:
  enum class Result { Frame, Unchanged, Lost };

  // nullptr and `error` when the target can't be captured. `display` as
  // for X11Connection::open.
  static std::unique_ptr<X11Grabber> make(const std::string& display, const ContentFilter& filter,
                                          const StreamConfiguration& config, PlatformError* error);
  ~X11Grabber();

  // One picture into `out` (the output size, BGRA) when something changed
  // since the last one (always for the first); `stampNanos` is the host-clock
  // time the picture was read, or for Unchanged the time the screen was
  // checked. Lost: the source is gone (`error` says why).
  Result grab(PixelBuffer& out, int64_t* stampNanos, PlatformError* error);

  // Test and benchmark hook: grab every time, even when nothing changed.
  void setAlwaysGrab(bool on) { alwaysGrab_ = on; }
  // The last picture read never reached the output (it was behind): read the
  // screen again next time even if nothing has changed since.
  void rereadNextTime() { dirty_ = true; }

 private:
  Result read(PixelBuffer& out, int64_t* stampNanos, PlatformError* error);
  struct Rect32 {
    int32_t x = 0, y = 0, width = 0, height = 0;
  };
  struct TopLevel {
    xcb_window_t window = 0;
    Rect32 rect;  // including the border, root coordinates
    uint16_t border = 0;
    xcb_visualid_t visual = 0;
    bool excluded = false;
  };

  X11Grabber() = default;
  bool setUp(const std::string& display, const ContentFilter& filter, const StreamConfiguration& config,
             PlatformError* error);
  bool ensureShm(size_t bytes);
  void warmUp();
  void drainEvents(bool* destroyed);
  bool refreshArea(PlatformError* error);
  bool nameWindowPixmap();
  void refreshTopLevels();
  bool composeExcluding();
  void drawCursor(uint8_t* image, int stride, int width, int height, const xcb_xfixes_get_cursor_image_reply_t& cursor);

  std::unique_ptr<X11Connection> x_;
  bool windowMode_ = false;
  bool showsCursor_ = true;
  bool alwaysGrab_ = false;
  // Display mode.
  uint32_t monitorID_ = 0;
  std::optional<Rect> sourceRect_;  // display points
  Rect32 area_;                     // root coordinates
  int64_t nextMonitorCheck_ = 0;
  // Window mode.
  xcb_window_t window_ = 0;
  xcb_pixmap_t windowPixmap_ = 0;
  int32_t windowWidth_ = 0, windowHeight_ = 0;
  bool renamePixmap_ = true;
  // Left-out windows.
  std::set<int32_t> excludedPIDs_;
  std::set<uint32_t> exceptedWindows_;
  bool excluding_ = false;
  bool topsDirty_ = true;
  std::vector<TopLevel> tops_;  // bottom to top
  xcb_pixmap_t composed_ = 0;
  uint32_t composedPicture_ = 0, rootPicture_ = 0;
  int32_t composedWidth_ = 0, composedHeight_ = 0;
  // Change tracking.
  uint32_t damage_ = 0;
  bool dirty_ = true;
  bool first_ = true;
  int32_t cursorX_ = -1, cursorY_ = -1;
  uint32_t cursorSerial_ = 0;
  // Shared memory.
  uint32_t shmSeg_ = 0;
  int shmID_ = -1;
  uint8_t* shmAddr_ = nullptr;
  size_t shmSize_ = 0;
  std::vector<uint8_t> opaqueRow_;
};

}  // namespace trovix
