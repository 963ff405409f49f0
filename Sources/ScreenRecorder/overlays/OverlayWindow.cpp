#include "ScreenRecorder/overlays/OverlayWindow.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QPointer>
#include <QTimer>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <memory>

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

xcb_connection_t* xConnection() {
  if (!qGuiApp || QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  return x11 ? x11->connection() : nullptr;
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
  xcb_connection_t* c = xConnection();
  if (!c) return;
  // A round trip on the toolkit's own connection: every request sent before it
  // has been carried out when the reply comes.
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

bool applicationActive() { return QGuiApplication::applicationState() == Qt::ApplicationActive; }

std::vector<uint32_t> ownWindowIDs() {
  std::vector<uint32_t> ids;
  if (!qGuiApp) return ids;
  for (const QWindow* w : QGuiApplication::allWindows()) {
    if (w->handle()) ids.push_back(uint32_t(w->winId()));
  }
  return ids;
}

namespace {

template <class T>
using XAnswer = std::unique_ptr<T, decltype(&free)>;

// The child of the root window that holds `w`: the window manager's frame
// around it, or the window itself.
xcb_window_t topLevelOf(xcb_connection_t* c, xcb_window_t w) {
  for (int depth = 0; depth < 8; ++depth) {
    XAnswer<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr), &free);
    if (!tree) return XCB_NONE;
    if (tree->parent == tree->root || tree->parent == XCB_NONE) return w;
    w = tree->parent;
  }
  return XCB_NONE;
}

bool viewable(xcb_connection_t* c, xcb_window_t w) {
  XAnswer<xcb_get_window_attributes_reply_t> a(
      xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr), &free);
  return a && a->map_state == XCB_MAP_STATE_VIEWABLE;
}

bool isOverlay(const QWidget& w) { return w.windowFlags().testFlag(Qt::X11BypassWindowManagerHint); }

bool isFloatingPanel(const QWidget& w) {
  return w.isVisible() && !isOverlay(w) && w.windowFlags().testFlag(Qt::WindowStaysOnTopHint);
}

// Stacks `overlay` (not managed, so the request is carried out as made) right
// below the frame of `panel`; false while the panel is not on screen.
bool stackBelow(xcb_connection_t* c, QWidget& overlay, QWidget& panel) {
  if (!overlay.windowHandle() || !panel.windowHandle()) return false;
  const xcb_window_t frame = topLevelOf(c, xcb_window_t(panel.winId()));
  if (frame == XCB_NONE || !viewable(c, frame)) return false;
  const uint32_t values[] = {frame, XCB_STACK_MODE_BELOW};
  xcb_configure_window(c, xcb_window_t(overlay.winId()), XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE,
                       values);
  xcb_flush(c);
  return true;
}

}  // namespace

bool setPointerGrabbed(QWidget& w, bool grabbed) {
  if (isPointerGrabbed(w) == grabbed) return true;
  QWindow* handle = w.windowHandle();
  if (!handle) return false;
  const bool done = handle->setMouseGrabEnabled(grabbed) || !grabbed;
  if (done) w.setProperty("trovixPointerGrabbed", grabbed);
  return done;
}

bool isPointerGrabbed(const QWidget& w) { return w.property("trovixPointerGrabbed").toBool(); }

bool floatingPanelAt(const QPoint& q) {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (isFloatingPanel(*w) && w->frameGeometry().contains(q)) return true;
  }
  return false;
}

void keepBelowFloatingPanels(QWidget& overlay) {
  xcb_connection_t* c = xConnection();
  if (!c) return;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w != &overlay && isFloatingPanel(*w)) stackBelow(c, overlay, *w);
  }
}

void floatAboveOverlays(QWidget& panel) {
  xcb_connection_t* c = xConnection();
  if (!c) return;
  // The window manager maps the panel in its own time: look again every
  // 20 ms, for a few seconds at most.
  auto attempts = std::make_shared<int>(0);
  auto timer = new QTimer(&panel);
  timer->setInterval(20);
  QObject::connect(timer, &QTimer::timeout, &panel, [c, attempts, timer, p = QPointer<QWidget>(&panel)] {
    bool done = !p || !p->isVisible() || ++*attempts > 250;
    if (!done) {
      done = true;
      for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && isOverlay(*w) && !stackBelow(c, *w, *p)) done = false;
      }
    }
    if (done) timer->deleteLater();
  });
  timer->start();
}

int xScreenNumber() {
  const QByteArray display = qgetenv("DISPLAY");
  const qsizetype colon = display.lastIndexOf(':');
  const qsizetype dot = display.indexOf('.', colon < 0 ? 0 : colon);
  return dot < 0 ? 0 : display.mid(dot + 1).toInt();
}

uint32_t compositorSelection() {
  xcb_connection_t* c = xConnection();
  if (!c) return XCB_NONE;
  const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(xScreenNumber());
  XAnswer<xcb_intern_atom_reply_t> atom(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(name.size()), name.constData()), nullptr), &free);
  return atom ? atom->atom : XCB_NONE;
}

bool compositingActive() {
  xcb_connection_t* c = xConnection();
  if (!c) return true;
  const xcb_atom_t selection = compositorSelection();
  if (selection == XCB_NONE) return false;
  XAnswer<xcb_get_selection_owner_reply_t> owner(
      xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr), &free);
  return owner && owner->owner != XCB_NONE;
}

}  // namespace trovix::OverlayWindow
