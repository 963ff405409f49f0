#include "ScreenRecorder/overlays/OverlayWindow.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include "Platform/capture/Platform.h"

namespace trovix::OverlayWindow {

std::optional<Screen> screenForDisplay(uint32_t displayID) {
  for (const Screen& s : Platform::screen().screens()) {
    if (s.screenNumber && *s.screenNumber == displayID) return s;
  }
  return std::nullopt;
}

double globalTop() {
  const auto screens = Platform::screen().screens();
  if (screens.empty()) return 0;
  return screens.front().frame.y + screens.front().frame.height;
}

namespace {

// Where the main screen's top-left corner lies in Qt's coordinates (on X,
// the primary monitor's place on the X screen).
QPointF mainOrigin() {
  const QScreen* main = QGuiApplication::primaryScreen();
  return main ? QPointF(main->geometry().topLeft()) : QPointF();
}

}  // namespace

QRect qtGeometry(const Screen& s) { return qtGeometry(s.frame); }

QRect qtGeometry(const Rect& f) {
  const double top = globalTop();
  const QPointF o = mainOrigin();
  return QRect(int(o.x() + f.x), int(o.y() + top - (f.y + f.height)), int(f.width), int(f.height));
}

QPointF globalUp(const QPointF& q) {
  const QPointF o = mainOrigin();
  return QPointF(q.x() - o.x(), globalTop() - (q.y() - o.y()));
}
QPointF qtGlobal(const QPointF& g) {
  const QPointF o = mainOrigin();
  return QPointF(o.x() + g.x(), o.y() + globalTop() - g.y());
}

void prepare(QWidget& w, Role role) {
  Qt::WindowFlags flags = Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                          Qt::X11BypassWindowManagerHint | Qt::NoDropShadowWindowHint;
  if (role == Role::guide) flags |= Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput;
  w.setWindowFlags(flags);
  w.setAttribute(Qt::WA_TranslucentBackground);
  w.setAttribute(Qt::WA_NoSystemBackground);
  if (role == Role::guide) w.setAttribute(Qt::WA_ShowWithoutActivating);
}

void setTransparentForInput(QWidget& w, bool transparent) {
  if (isTransparentForInput(w) == transparent) return;
  if (QWindow* handle = w.windowHandle()) {
    // Changes the input shape of the existing window; no new window is made.
    handle->setFlag(Qt::WindowTransparentForInput, transparent);
  } else {
    w.setWindowFlag(Qt::WindowTransparentForInput, transparent);
  }
}

bool isTransparentForInput(const QWidget& w) {
  if (const QWindow* handle = w.windowHandle()) return handle->flags().testFlag(Qt::WindowTransparentForInput);
  return w.windowFlags().testFlag(Qt::WindowTransparentForInput);
}

bool ownWindowAt(const QPoint& q, const QWidget* except, bool excludePanels) {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w == except || !w->isVisible() || isTransparentForInput(*w)) continue;
    if (dynamic_cast<RegionSelectPanelMarker*>(w) || dynamic_cast<WindowPickPanelMarker*>(w)) continue;
    if (excludePanels) {
      const auto type = w->windowType();
      if (type == Qt::Tool || type == Qt::Popup || type == Qt::ToolTip || type == Qt::Dialog) continue;
    }
    if (w->frameGeometry().contains(q)) return true;
  }
  return false;
}

bool ownWindowTakesClickAt(const QPointF& q) {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (!w->isVisible() || isTransparentForInput(*w)) continue;
    if (QRectF(w->frameGeometry()).contains(q)) return true;
  }
  return false;
}

QPointF fromWindowSystemPixels(const QPointF& pixels) {
  for (QScreen* s : QGuiApplication::screens()) {
    const QPointF origin = s->geometry().topLeft();
    const double ratio = s->devicePixelRatio();
    const QRectF native(origin, QSizeF(s->geometry().size()) * ratio);
    if (native.contains(pixels)) return origin + (pixels - origin) / ratio;
  }
  return pixels;
}

void syncWithWindowSystem() {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return;
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (!x11 || !x11->connection()) return;
  // A round trip on the toolkit's own connection: every request sent before it
  // has been carried out when the reply comes.
  xcb_connection_t* c = x11->connection();
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

bool applicationActive() { return QGuiApplication::applicationState() == Qt::ApplicationActive; }

bool compositingActive() {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return true;
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (!x11 || !x11->connection()) return true;
  xcb_connection_t* c = x11->connection();
  const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(0);
  auto atomReply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(name.size()), name.constData()), nullptr);
  if (!atomReply) return false;
  const xcb_atom_t atom = atomReply->atom;
  free(atomReply);
  auto owner = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom), nullptr);
  if (!owner) return false;
  const bool active = owner->owner != XCB_NONE;
  free(owner);
  return active;
}

}  // namespace trovix::OverlayWindow
