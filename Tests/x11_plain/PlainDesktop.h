// What the tests on the plain X desktop (the program's own Xvfb and openbox)
// share: the screen read straight from the server, colour checks, and a
// fixture with one simulated display the size of the X screen.
#pragma once
#include <gtest/gtest.h>

#include <QCursor>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QWidget>
#include <cstdlib>
#include <functional>
#include <memory>
#include <xcb/xcb.h>

#include "Platform/capture/Platform.h"
#include "Platform/sim/SimPlatform.h"
#include "ScreenRecorder/overlays/ControlBar.h"
#include "support/ChildProcess.h"
#include "support/ScreenSizedDisplay.h"
#include "x11/RecorderOnX11.h"

namespace trovix::testing {

constexpr int kTimeoutMs = 15000;
constexpr QRgb kDesktop = qRgb(0x20, 0x90, 0x50);  // the desktop's own colour

inline bool near(QRgb a, QRgb b, int tolerance = 6) {
  return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
         std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}
inline bool bright(QRgb c) { return qGray(c) > 200; }

// The share of a screen rectangle's pixels that `is` holds for.
inline double share(const QImage& shot, const QRect& r, const std::function<bool(QRgb)>& is) {
  const QRect inside = r & shot.rect();
  if (inside.isEmpty()) return 0;
  int count = 0;
  for (int y = inside.top(); y <= inside.bottom(); ++y)
    for (int x = inside.left(); x <= inside.right(); ++x) count += is(shot.pixel(x, y)) ? 1 : 0;
  return double(count) / (inside.width() * inside.height());
}
// Where a y-up rectangle of a view lies on the screen.
inline QRect screenRect(const QWidget& view, const QRectF& up) {
  const QRectF down(up.x(), view.height() - up.y() - up.height(), up.width(), up.height());
  return down.toAlignedRect().translated(view.mapToGlobal(QPoint(0, 0)));
}

// The X screen straight from the server, on a connection of its own.
class Desktop {
 public:
  Desktop() : c_(xcb_connect(nullptr, nullptr)) {
    if (xcb_connection_has_error(c_)) return;
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
  }
  ~Desktop() { xcb_disconnect(c_); }
  bool ok() const { return screen_ != nullptr; }

  // Paints the root window (the desktop) one colour.
  void paint(QRgb colour) {
    const uint32_t pixel = colour & 0xFFFFFF;
    xcb_change_window_attributes(c_, screen_->root, XCB_CW_BACK_PIXEL, &pixel);
    xcb_clear_area(c_, 0, screen_->root, 0, 0, 0, 0);
    sync();
  }
  // Covers the screen with a window of one colour below every other: the
  // desktop as a compositor shows it too (a compositor paints a background of
  // its own, not the root window's colour). It goes with the connection.
  void showBackdrop(QRgb colour) {
    const xcb_window_t w = xcb_generate_id(c_);
    const uint32_t values[] = {colour & 0xFFFFFF, 1};  // background pixel, override-redirect
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, w, screen_->root, 0, 0, screen_->width_in_pixels,
                      screen_->height_in_pixels, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(c_, w);
    const uint32_t bottom = XCB_STACK_MODE_BELOW;
    xcb_configure_window(c_, w, XCB_CONFIG_WINDOW_STACK_MODE, &bottom);
    sync();
  }
  // What the screen shows.
  QImage shot() {
    const int w = screen_->width_in_pixels, h = screen_->height_in_pixels;
    auto* r = xcb_get_image_reply(
        c_, xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, screen_->root, 0, 0, uint16_t(w), uint16_t(h), ~0u), nullptr);
    QImage image;
    if (r && xcb_get_image_data_length(r) >= w * h * 4) {
      image = QImage(xcb_get_image_data(r), w, h, QImage::Format_RGB32).copy();
    }
    free(r);
    return image;
  }

 private:
  void sync() { free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

  xcb_connection_t* c_;
  xcb_screen_t* screen_ = nullptr;
};

// Keeps a screenshot under the build tree.
inline void keep(const QImage& shot, const QString& name) {
  QDir().mkpath(TROVIX_SHOT_DIR);
  shot.save(QString(TROVIX_SHOT_DIR) + "/" + name);
}

// The overlays on the test's own X desktop, over one simulated display the
// size of the X screen, the pointer parked in its top-left corner.
class PlainDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs Xvfb (no X server started)";
    if (runTool("xdotool", {"version"}).exitCode != 0) GTEST_SKIP() << "needs xdotool";
    ASSERT_TRUE(desktop_.ok());
    sim_ = screenSizedSimPlatform();
    previous_ = Platform::install(sim_->backends());
    screen_ = Platform::screen().screens().front();
    moveTo(QPoint(5, 5));
  }
  void TearDown() override {
    if (sim_) Platform::install(previous_);
  }

  static void xdotool(const QStringList& args) {
    ASSERT_EQ(runTool("xdotool", args).exitCode, 0) << args.join(' ').toStdString();
  }
  // Moves the pointer and waits until it is there (xdotool's wait for a move
  // to a place the pointer already is runs out only after its own deadline).
  static void moveTo(QPoint p) {
    if (QCursor::pos() == p) return;
    xdotool({"mousemove", "--sync", QString::number(p.x()), QString::number(p.y())});
  }

  // A y-up point of a view covering the screen as a screen point.
  static QPoint onScreen(const QWidget& view, QPointF up) {
    return view.mapToGlobal(QPoint(int(up.x()), int(view.height() - up.y())));
  }
  static QPoint barCentre(const QWidget& view, const QRectF& bounds, const BarState& state) {
    return onScreen(view, ControlBar::containerRect(bounds, state).center());
  }

  // Waits until the screen shows what `ok` looks for; the last picture.
  QImage waitForShot(const std::function<bool(const QImage&)>& ok, int ms = kTimeoutMs) {
    QImage shot;
    pumpUntil(
        [&] {
          shot = desktop_.shot();
          return !shot.isNull() && ok(shot);
        },
        ms);
    return shot;
  }

  Desktop desktop_;
  std::shared_ptr<SimPlatform> sim_;
  std::shared_ptr<PlatformBackends> previous_;
  Screen screen_;
};

}  // namespace trovix::testing
