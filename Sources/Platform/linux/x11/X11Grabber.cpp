#include "Platform/linux/x11/X11Grabber.h"

#include <libyuv/planar_functions.h>
#include <libyuv/scale_argb.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/render.h>
#include <xcb/shape.h>
#include <xcb/xcb_renderutil.h>
#include <xcb/shm.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "Platform/media/Clocks.h"

namespace trovix {
namespace {

constexpr const char* kDomain = "trovix.x11";
constexpr int64_t kMonitorCheckNanos = 200'000'000;

PlatformError lostError(int code, const char* text) { return {kDomain, code, text}; }

// Copies a BGRX picture and makes it opaque (X leaves the fourth byte of a
// 24-bit picture undefined). The rows are written past the caches: a 4K
// picture is far larger than they are, and reading each line of the
// destination into them before overwriting it would only add to the memory
// traffic.
void copyOpaque(const uint8_t* src, int srcStride, uint8_t* dst, int dstStride, int width, int height) {
  for (int y = 0; y < height; ++y) {
    const uint32_t* from = reinterpret_cast<const uint32_t*>(src + size_t(y) * size_t(srcStride));
    uint32_t* to = reinterpret_cast<uint32_t*>(dst + size_t(y) * size_t(dstStride));
    int x = 0;
#ifdef __SSE2__
    const __m128i alpha = _mm_set1_epi32(int32_t(0xff000000u));
    // Up to a 16-byte boundary of the destination, then four pixels at a time.
    for (; x < width && (reinterpret_cast<uintptr_t>(to + x) & 15); ++x) to[x] = from[x] | 0xff000000u;
    for (; x + 16 <= width; x += 16) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + x));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + x + 4));
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + x + 8));
      const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + x + 12));
      _mm_stream_si128(reinterpret_cast<__m128i*>(to + x), _mm_or_si128(a, alpha));
      _mm_stream_si128(reinterpret_cast<__m128i*>(to + x + 4), _mm_or_si128(b, alpha));
      _mm_stream_si128(reinterpret_cast<__m128i*>(to + x + 8), _mm_or_si128(c, alpha));
      _mm_stream_si128(reinterpret_cast<__m128i*>(to + x + 12), _mm_or_si128(d, alpha));
    }
#endif
    for (; x < width; ++x) to[x] = from[x] | 0xff000000u;
  }
#ifdef __SSE2__
  _mm_sfence();  // the streamed rows are seen by whichever thread reads them next
#endif
}

bool intersects(int32_t ax, int32_t ay, int32_t aw, int32_t ah, int32_t bx, int32_t by, int32_t bw, int32_t bh) {
  return ax < bx + bw && bx < ax + aw && ay < by + bh && by < ay + ah;
}

}  // namespace

std::unique_ptr<X11Grabber> X11Grabber::make(const std::string& display, const ContentFilter& filter,
                                             const StreamConfiguration& config, PlatformError* error) {
  std::unique_ptr<X11Grabber> g(new X11Grabber());
  if (!g->setUp(display, filter, config, error)) return nullptr;
  return g;
}

X11Grabber::~X11Grabber() {
  if (x_ && !x_->broken()) {
    auto* c = x_->get();
    if (shmSeg_) xcb_shm_detach(c, shmSeg_);
    if (damage_) xcb_damage_destroy(c, damage_);
    if (windowPixmap_) xcb_free_pixmap(c, windowPixmap_);
    if (composedPicture_) xcb_render_free_picture(c, composedPicture_);
    if (rootPicture_) xcb_render_free_picture(c, rootPicture_);
    if (composed_) xcb_free_pixmap(c, composed_);
    xcb_flush(c);
  }
  x_.reset();  // redirections end with the connection
  if (shmAddr_) shmdt(shmAddr_);
}

bool X11Grabber::setUp(const std::string& display, const ContentFilter& filter, const StreamConfiguration& config,
                       PlatformError* error) {
  if (config.pixelFormat != PixelFormat::BGRA) {
    *error = {kDomain, 8, "The X11 screen stream delivers BGRA frames only."};
    return false;
  }
  std::string why;
  x_ = X11Connection::open(display, &why);
  if (!x_) {
    *error = {kDomain, 1, "Screen capture is unavailable: " + why + "."};
    return false;
  }
  auto* c = x_->get();
  showsCursor_ = config.showsCursor && x_->hasXFixes();
  opaqueRow_.assign(size_t(std::max(config.width, 1)), 0xff);

  if (filter.kind == ContentFilter::Kind::DesktopIndependentWindow) {
    if (!filter.window) {
      *error = {kDomain, 2, "The window to capture is not available."};
      return false;
    }
    if (!x_->hasComposite()) {
      *error = {kDomain, 3, "Window capture needs the X Composite extension, which this server lacks."};
      return false;
    }
    windowMode_ = true;
    window_ = filter.window->windowID;
    uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    auto sel = xcb_change_window_attributes_checked(c, window_, XCB_CW_EVENT_MASK, &mask);
    if (auto* e = xcb_request_check(c, sel)) {
      free(e);
      *error = {kDomain, 2, "The window to capture is not available."};
      return false;
    }
    xcb_composite_redirect_window(c, window_, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    if (!nameWindowPixmap()) {
      *error = {kDomain, 2, "The window to capture is not available."};
      return false;
    }
    if (x_->hasDamage()) {
      damage_ = xcb_generate_id(c);
      xcb_damage_create(c, damage_, window_, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
    }
  } else {
    if (!filter.display) {
      *error = {kDomain, 4, "The display to capture is not available."};
      return false;
    }
    monitorID_ = filter.display->displayID;
    sourceRect_ = config.sourceRect;
    if (!refreshArea(error)) return false;
    for (const auto& app : filter.excludedApplications) excludedPIDs_.insert(app.processID);
    for (const auto& w : filter.exceptedWindows) exceptedWindows_.insert(w.windowID);
    excluding_ = !excludedPIDs_.empty() && x_->hasComposite() && x_->hasRender() && x_->hasXFixes();
    if (excluding_) {
      xcb_composite_redirect_subwindows(c, x_->root(), XCB_COMPOSITE_REDIRECT_AUTOMATIC);
      uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
      xcb_change_window_attributes(c, x_->root(), XCB_CW_EVENT_MASK, &mask);
    }
    if (x_->hasDamage()) {
      damage_ = xcb_generate_id(c);
      xcb_damage_create(c, damage_, x_->root(), XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
    }
  }
  warmUp();
  return true;
}

// Maps the shared memory on both sides before the first frame is due. The
// first read into fresh memory faults in every page of it, on our side and
// on the server's: for a 4K screen that is 8000 page faults each, which on a
// virtual machine can take longer than several frames last.
void X11Grabber::warmUp() {
  auto* c = x_->get();
  if (!shmAddr_) {
    xcb_flush(c);
    return;
  }
#ifdef MADV_POPULATE_WRITE
  if (madvise(shmAddr_, shmSize_, MADV_POPULATE_WRITE) != 0)
#endif
    std::memset(shmAddr_, 0, shmSize_);
  xcb_drawable_t source = windowMode_ ? windowPixmap_ : x_->root();
  int32_t sx = windowMode_ ? 0 : area_.x, sy = windowMode_ ? 0 : area_.y;
  int32_t w = windowMode_ ? windowWidth_ : area_.width, h = windowMode_ ? windowHeight_ : area_.height;
  if (!source || w <= 0 || h <= 0 || size_t(w) * size_t(h) * 4 > shmSize_) {
    xcb_flush(c);
    return;
  }
  auto cookie = xcb_shm_get_image(c, source, int16_t(sx), int16_t(sy), uint16_t(w), uint16_t(h), ~0u,
                                  XCB_IMAGE_FORMAT_Z_PIXMAP, shmSeg_, 0);
  xcb_generic_error_t* e = nullptr;
  free(xcb_shm_get_image_reply(c, cookie, &e));
  free(e);  // a window that is not shown yet: read when it is
}

bool X11Grabber::refreshArea(PlatformError* error) {
  std::vector<X11Monitor> monitors = readMonitors(*x_);
  const X11Monitor* m = nullptr;
  for (const auto& candidate : monitors)
    if (candidate.id == monitorID_) m = &candidate;
  if (!m) {
    *error = lostError(4, "The display being captured is no longer available.");
    return false;
  }
  Rect32 a{m->x, m->y, m->width, m->height};
  if (sourceRect_) {
    // Points are pixels on X. Whole pixels, inside the display.
    int32_t x0 = int32_t(std::floor(sourceRect_->x)), y0 = int32_t(std::floor(sourceRect_->y));
    int32_t x1 = int32_t(std::ceil(sourceRect_->x + sourceRect_->width));
    int32_t y1 = int32_t(std::ceil(sourceRect_->y + sourceRect_->height));
    x0 = std::clamp(x0, 0, m->width - 1);
    y0 = std::clamp(y0, 0, m->height - 1);
    x1 = std::clamp(x1, x0 + 1, m->width);
    y1 = std::clamp(y1, y0 + 1, m->height);
    a = {m->x + x0, m->y + y0, x1 - x0, y1 - y0};
  }
  // Never outside the X screen (a monitor may stick out after a resize).
  const int32_t sw = x_->screen()->width_in_pixels, sh = x_->screen()->height_in_pixels;
  a.width = std::min(a.width, sw - a.x);
  a.height = std::min(a.height, sh - a.y);
  if (a.width <= 0 || a.height <= 0) {
    *error = lostError(4, "The display being captured is no longer available.");
    return false;
  }
  if (a.x != area_.x || a.y != area_.y || a.width != area_.width || a.height != area_.height) dirty_ = true;
  area_ = a;
  if (ensureShm(size_t(a.width) * size_t(a.height) * 4)) return true;
  *error = {kDomain, 6, "Shared memory for the screen picture could not be set up."};
  return false;
}

bool X11Grabber::nameWindowPixmap() {
  auto* c = x_->get();
  if (windowPixmap_) xcb_free_pixmap(c, windowPixmap_);
  windowPixmap_ = 0;
  auto geometry = xcb_get_geometry(c, window_);
  XReply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c, geometry, nullptr));
  if (!g) return false;
  xcb_pixmap_t p = xcb_generate_id(c);
  auto named = xcb_composite_name_window_pixmap_checked(c, window_, p);
  if (auto* e = xcb_request_check(c, named)) {
    free(e);  // unmapped: keep the last picture until it shows again
    windowWidth_ = g->width;
    windowHeight_ = g->height;
    return true;
  }
  windowPixmap_ = p;
  windowWidth_ = g->width;
  windowHeight_ = g->height;
  renamePixmap_ = false;
  dirty_ = true;
  return ensureShm(size_t(windowWidth_) * size_t(windowHeight_) * 4);
}

bool X11Grabber::ensureShm(size_t bytes) {
  if (bytes <= shmSize_) return true;
  auto* c = x_->get();
  if (shmSeg_) {
    xcb_shm_detach(c, shmSeg_);
    shmSeg_ = 0;
  }
  if (shmAddr_) shmdt(shmAddr_);
  shmAddr_ = nullptr;
  shmSize_ = 0;
  shmID_ = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (shmID_ < 0) return false;
  void* addr = shmat(shmID_, nullptr, 0);
  if (addr == reinterpret_cast<void*>(-1)) {
    shmctl(shmID_, IPC_RMID, nullptr);
    return false;
  }
  shmSeg_ = xcb_generate_id(c);
  auto cookie = xcb_shm_attach_checked(c, shmSeg_, uint32_t(shmID_), 0);
  auto* e = xcb_request_check(c, cookie);
  shmctl(shmID_, IPC_RMID, nullptr);  // goes away with the last user
  if (e) {
    free(e);
    shmdt(addr);
    shmSeg_ = 0;
    return false;
  }
  shmAddr_ = static_cast<uint8_t*>(addr);
  shmSize_ = bytes;
  return true;
}

void X11Grabber::drainEvents(bool* destroyed) {
  auto* c = x_->get();
  while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
    const uint8_t type = e->response_type & 0x7f;
    if (x_->hasDamage() && type == x_->damageEventBase() + XCB_DAMAGE_NOTIFY) {
      dirty_ = true;
    } else if (type == XCB_DESTROY_NOTIFY) {
      auto* d = reinterpret_cast<xcb_destroy_notify_event_t*>(e);
      if (windowMode_ && d->window == window_) *destroyed = true;
      topsDirty_ = true;
    } else if (type == XCB_UNMAP_NOTIFY && windowMode_) {
      // Stays as it was until shown again.
    } else if (type == XCB_CONFIGURE_NOTIFY) {
      auto* cfg = reinterpret_cast<xcb_configure_notify_event_t*>(e);
      if (windowMode_ && cfg->window == window_ &&
          (cfg->width != windowWidth_ || cfg->height != windowHeight_ || !windowPixmap_))
        renamePixmap_ = true;
      topsDirty_ = true;
      dirty_ = true;
    } else if (type == XCB_MAP_NOTIFY) {
      if (windowMode_) renamePixmap_ = true;
      topsDirty_ = true;
      dirty_ = true;
    } else if (type == XCB_CREATE_NOTIFY || type == XCB_REPARENT_NOTIFY || type == XCB_UNMAP_NOTIFY ||
               type == XCB_CIRCULATE_NOTIFY) {
      topsDirty_ = true;
      dirty_ = true;
    } else if (type == 0) {
      // An error of a request we don't wait for (a window vanished between
      // two requests): look at the tree again.
      topsDirty_ = true;
    }
    free(e);
  }
}

void X11Grabber::refreshTopLevels() {
  topsDirty_ = false;
  auto* c = x_->get();
  tops_.clear();
  auto windows = readWindows(*x_, false);  // front to back
  std::reverse(windows.begin(), windows.end());
  std::vector<xcb_get_geometry_cookie_t> geometry;
  std::vector<xcb_get_window_attributes_cookie_t> attributes;
  for (const auto& w : windows) {
    geometry.push_back(xcb_get_geometry(c, w.topLevel));
    attributes.push_back(xcb_get_window_attributes(c, w.topLevel));
  }
  for (size_t i = 0; i < windows.size(); ++i) {
    XReply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c, geometry[i], nullptr));
    XReply<xcb_get_window_attributes_reply_t> a(xcb_get_window_attributes_reply(c, attributes[i], nullptr));
    if (!g || !a) continue;
    TopLevel t;
    t.window = windows[i].topLevel;
    t.rect = {g->x, g->y, int32_t(g->width) + 2 * g->border_width, int32_t(g->height) + 2 * g->border_width};
    t.border = g->border_width;
    t.visual = a->visual;
    t.excluded = excludedPIDs_.count(windows[i].processID) && !exceptedWindows_.count(windows[i].client) &&
                 !exceptedWindows_.count(windows[i].topLevel);
    tops_.push_back(t);
  }
}

// Paints the capture area without the left-out windows into `composed_`.
// False when no left-out window touches the area (the root is read as is).
bool X11Grabber::composeExcluding() {
  if (topsDirty_) refreshTopLevels();
  std::vector<xcb_rectangle_t> holes;
  for (const auto& t : tops_) {
    if (!t.excluded || !intersects(t.rect.x, t.rect.y, t.rect.width, t.rect.height, area_.x, area_.y, area_.width,
                                   area_.height))
      continue;
    holes.push_back({int16_t(t.rect.x - area_.x), int16_t(t.rect.y - area_.y), uint16_t(t.rect.width),
                     uint16_t(t.rect.height)});
  }
  if (holes.empty()) return false;

  auto* c = x_->get();
  const xcb_render_query_pict_formats_reply_t* formats = xcb_render_util_query_formats(c);
  if (!formats) return false;
  auto* screen = x_->screen();
  const xcb_render_pictvisual_t* rootFormat = xcb_render_util_find_visual_format(formats, screen->root_visual);
  if (!rootFormat) return false;
  if (!composed_ || composedWidth_ != area_.width || composedHeight_ != area_.height) {
    if (composedPicture_) xcb_render_free_picture(c, composedPicture_);
    if (composed_) xcb_free_pixmap(c, composed_);
    composed_ = xcb_generate_id(c);
    xcb_create_pixmap(c, screen->root_depth, composed_, x_->root(), uint16_t(area_.width), uint16_t(area_.height));
    composedPicture_ = xcb_generate_id(c);
    xcb_render_create_picture(c, composedPicture_, composed_, rootFormat->format, 0, nullptr);
    composedWidth_ = area_.width;
    composedHeight_ = area_.height;
  }
  if (!rootPicture_) {
    rootPicture_ = xcb_generate_id(c);
    uint32_t includeInferiors = XCB_SUBWINDOW_MODE_INCLUDE_INFERIORS;
    xcb_render_create_picture(c, rootPicture_, x_->root(), rootFormat->format, XCB_RENDER_CP_SUBWINDOW_MODE,
                              &includeInferiors);
  }
  // The screen as shown, then, inside the holes only: black, and every window
  // that is not left out, bottom to top, from its own pixmap.
  xcb_render_composite(c, XCB_RENDER_PICT_OP_SRC, rootPicture_, XCB_NONE, composedPicture_, int16_t(area_.x),
                       int16_t(area_.y), 0, 0, 0, 0, uint16_t(area_.width), uint16_t(area_.height));
  xcb_render_set_picture_clip_rectangles(c, composedPicture_, 0, 0, uint32_t(holes.size()), holes.data());
  xcb_render_color_t black{0, 0, 0, 0xffff};
  xcb_rectangle_t all{0, 0, uint16_t(area_.width), uint16_t(area_.height)};
  xcb_render_fill_rectangles(c, XCB_RENDER_PICT_OP_SRC, composedPicture_, black, 1, &all);
  // A window is painted inside the holes and inside its own bounding shape: a
  // shaped window (the click highlight without a compositor, for one) shows
  // only there, and its pixmap may hold anything outside.
  xcb_xfixes_region_t holeRegion = xcb_generate_id(c), paintRegion = xcb_generate_id(c);
  xcb_xfixes_create_region(c, holeRegion, uint32_t(holes.size()), holes.data());
  xcb_xfixes_create_region(c, paintRegion, 0, nullptr);
  for (const auto& t : tops_) {
    if (t.excluded) continue;
    bool touches = false;
    for (const auto& h : holes)
      touches = touches || intersects(t.rect.x - area_.x, t.rect.y - area_.y, t.rect.width, t.rect.height, h.x, h.y,
                                      h.width, h.height);
    if (!touches) continue;
    const xcb_render_pictvisual_t* format = xcb_render_util_find_visual_format(formats, t.visual);
    if (!format) continue;
    xcb_xfixes_destroy_region(c, paintRegion);
    xcb_xfixes_create_region_from_window(c, paintRegion, t.window, XCB_SHAPE_SK_BOUNDING);
    // The shape is relative to the window's inside corner.
    xcb_xfixes_translate_region(c, paintRegion, int16_t(t.rect.x - area_.x + t.border),
                                int16_t(t.rect.y - area_.y + t.border));
    xcb_xfixes_intersect_region(c, paintRegion, holeRegion, paintRegion);
    xcb_xfixes_set_picture_clip_region(c, composedPicture_, paintRegion, 0, 0);
    xcb_pixmap_t pixmap = xcb_generate_id(c);
    xcb_composite_name_window_pixmap(c, t.window, pixmap);
    uint32_t picture = xcb_generate_id(c);
    xcb_render_create_picture(c, picture, pixmap, format->format, 0, nullptr);
    xcb_render_composite(c, XCB_RENDER_PICT_OP_OVER, picture, XCB_NONE, composedPicture_, 0, 0, 0, 0,
                         int16_t(t.rect.x - area_.x), int16_t(t.rect.y - area_.y), uint16_t(t.rect.width),
                         uint16_t(t.rect.height));
    xcb_render_free_picture(c, picture);
    xcb_free_pixmap(c, pixmap);
  }
  xcb_xfixes_destroy_region(c, paintRegion);
  xcb_xfixes_destroy_region(c, holeRegion);
  uint32_t none = XCB_NONE;
  xcb_render_change_picture(c, composedPicture_, XCB_RENDER_CP_CLIP_MASK, &none);
  return true;
}

void X11Grabber::drawCursor(uint8_t* image, int stride, int width, int height,
                            const xcb_xfixes_get_cursor_image_reply_t& cursor) {
  int32_t originX = windowMode_ ? 0 : area_.x, originY = windowMode_ ? 0 : area_.y;
  if (windowMode_) {
    auto* c = x_->get();
    XReply<xcb_translate_coordinates_reply_t> o(
        xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, window_, x_->root(), 0, 0), nullptr));
    if (!o) return;
    originX = o->dst_x;
    originY = o->dst_y;
  }
  const int32_t left = cursor.x - cursor.xhot - originX, top = cursor.y - cursor.yhot - originY;
  const uint32_t* pixels = xcb_xfixes_get_cursor_image_cursor_image(&cursor);
  for (int cy = 0; cy < cursor.height; ++cy) {
    const int y = top + cy;
    if (y < 0 || y >= height) continue;
    uint8_t* row = image + size_t(y) * size_t(stride);
    for (int cx = 0; cx < cursor.width; ++cx) {
      const int x = left + cx;
      if (x < 0 || x >= width) continue;
      const uint32_t p = pixels[size_t(cy) * cursor.width + size_t(cx)];  // premultiplied ARGB
      const uint32_t a = p >> 24;
      if (!a) continue;
      uint8_t* d = row + size_t(x) * 4;
      const uint32_t keep = 255 - a;
      d[0] = uint8_t((p & 0xff) + (d[0] * keep + 127) / 255);
      d[1] = uint8_t(((p >> 8) & 0xff) + (d[1] * keep + 127) / 255);
      d[2] = uint8_t(((p >> 16) & 0xff) + (d[2] * keep + 127) / 255);
    }
  }
}

X11Grabber::Result X11Grabber::grab(PixelBuffer& out, int64_t* stampNanos, PlatformError* error) {
  const Result result = read(out, stampNanos, error);
  // A query that failed because the server went away says so, whatever it
  // was asking about (a monitor, a window).
  if (result == Result::Lost && x_->broken()) *error = lostError(5, "The connection to the X server was lost.");
  return result;
}

X11Grabber::Result X11Grabber::read(PixelBuffer& out, int64_t* stampNanos, PlatformError* error) {
  auto* c = x_->get();
  // An unchanged screen is stamped with the time before its events were
  // read: a change after this moment is seen next time, never hidden under
  // a later stamp.
  *stampNanos = Clocks::hostNanos();
  bool destroyed = false;
  drainEvents(&destroyed);
  if (x_->broken()) {
    *error = lostError(5, "The connection to the X server was lost.");
    return Result::Lost;
  }
  if (destroyed) {
    *error = lostError(2, "The window being captured was closed.");
    return Result::Lost;
  }
  const int64_t now = Clocks::hostNanos();
  if (!windowMode_ && now >= nextMonitorCheck_) {
    nextMonitorCheck_ = now + kMonitorCheckNanos;
    if (!refreshArea(error)) return Result::Lost;
  }
  if (windowMode_ && renamePixmap_ && !nameWindowPixmap()) {
    *error = lostError(2, "The window being captured was closed.");
    return Result::Lost;
  }

  xcb_xfixes_get_cursor_image_cookie_t cursorCookie{};
  if (showsCursor_) cursorCookie = xcb_xfixes_get_cursor_image(c);
  XReply<xcb_xfixes_get_cursor_image_reply_t> cursor;
  if (showsCursor_) {
    cursor = XReply<xcb_xfixes_get_cursor_image_reply_t>(xcb_xfixes_get_cursor_image_reply(c, cursorCookie, nullptr));
    if (cursor && (cursor->x != cursorX_ || cursor->y != cursorY_ || cursor->cursor_serial != cursorSerial_)) {
      cursorX_ = cursor->x;
      cursorY_ = cursor->y;
      cursorSerial_ = cursor->cursor_serial;
      dirty_ = true;
    }
  }
  const bool tracksDamage = damage_ != 0;
  if (!first_ && !alwaysGrab_ && tracksDamage && !dirty_) return Result::Unchanged;
  if (windowMode_ && !windowPixmap_) return Result::Unchanged;  // not shown at the moment

  // Re-arm damage before reading, so a change during the read is seen next time.
  if (tracksDamage) xcb_damage_subtract(c, damage_, XCB_NONE, XCB_NONE);
  dirty_ = false;

  xcb_drawable_t source = x_->root();
  int32_t sx = area_.x, sy = area_.y, w = area_.width, h = area_.height;
  if (windowMode_) {
    source = windowPixmap_;
    sx = sy = 0;
    w = windowWidth_;
    h = windowHeight_;
  } else if (excluding_ && composeExcluding()) {
    source = composed_;
    sx = sy = 0;
  }
  if (w <= 0 || h <= 0 || !ensureShm(size_t(w) * size_t(h) * 4)) return Result::Unchanged;
  *stampNanos = Clocks::hostNanos();
  auto cookie = xcb_shm_get_image(c, source, int16_t(sx), int16_t(sy), uint16_t(w), uint16_t(h), ~0u,
                                  XCB_IMAGE_FORMAT_Z_PIXMAP, shmSeg_, 0);
  xcb_generic_error_t* e = nullptr;
  XReply<xcb_shm_get_image_reply_t> image(xcb_shm_get_image_reply(c, cookie, &e));
  if (!image) {
    free(e);
    if (x_->broken()) {
      *error = lostError(5, "The connection to the X server was lost.");
      return Result::Lost;
    }
    if (windowMode_) renamePixmap_ = true;
    dirty_ = true;
    return Result::Unchanged;  // the area changed under us; next tick reads again
  }
  first_ = false;
  const int stride = w * 4;
  if (cursor) drawCursor(shmAddr_, stride, w, h, *cursor);

  uint8_t* dst = out.baseAddress(0);
  const int dstStride = out.bytesPerRow(0);
  if (w == out.width() && h == out.height()) {
    copyOpaque(shmAddr_, stride, dst, dstStride, w, h);
  } else {
    libyuv::ARGBScale(shmAddr_, stride, w, h, dst, dstStride, out.width(), out.height(), libyuv::kFilterBilinear);
    if (opaqueRow_.size() < size_t(out.width())) opaqueRow_.assign(size_t(out.width()), 0xff);
    libyuv::ARGBCopyYToAlpha(opaqueRow_.data(), 0, dst, dstStride, out.width(), out.height());
  }
  return Result::Frame;
}

}  // namespace trovix
