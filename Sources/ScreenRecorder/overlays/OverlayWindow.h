#pragma once
#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <optional>
#include <vector>

#include "Platform/screen/Screens.h"

class QWidget;
struct xcb_connection_t;

namespace trovix {

// Marks by which the region guide recognises the other overlays' windows.
class RegionSelectPanelMarker {
 public:
  virtual ~RegionSelectPanelMarker() = default;
};
class WindowPickPanelMarker {
 public:
  virtual ~WindowPickPanelMarker() = default;
};

// Screens, window flags and pointer facts the overlays share.
namespace OverlayWindow {

// The screen showing `displayID` (first match, in the system's order).
std::optional<Screen> screenForDisplay(uint32_t displayID);
// The top edge of the first screen in global y-up coordinates (0 without one).
double globalTop();
// A screen's frame (global y-up) as a Qt window geometry (global y-down). The
// main screen's bottom-left corner is the y-up origin; Qt measures from the
// top-left corner of the whole desktop, where the main screen need not lie.
QRect qtGeometry(const Screen& screen);
QRect qtGeometry(const Rect& globalUpFrame);
// A Qt global point (y-down) in global y-up coordinates, and back.
QPointF globalUp(const QPointF& qtGlobal);
QPointF qtGlobal(const QPointF& globalUp);

enum class Role {
  selection,  // takes clicks and keys (region selection, window picker)
  guide,      // floats, never takes the focus, lets clicks through when told
};
// Frameless, always on top, translucent, outside the window manager's hands
// (a managed window would catch clicks meant to pass through it).
void prepare(QWidget& window, Role role);
// Switches whether the window lets mouse events through to what lies below.
void setTransparentForInput(QWidget& window, bool transparent);
bool isTransparentForInput(const QWidget& window);

// A visible top-level window of this application other than `except` and the
// overlays' marked windows contains the Qt global point. With
// `excludePanels`, tool windows and pop-ups do not count either. Windows that
// let the mouse through never count.
bool ownWindowAt(const QPoint& qtGlobal, const QWidget* except, bool excludePanels);
// A click at the Qt global point lands on one of this application's windows:
// a visible top-level window that takes the mouse contains it.
bool ownWindowTakesClickAt(const QPointF& qtGlobal);
// A point in the window system's global pixels as a Qt global point (Qt scales
// each screen about its top-left corner by its device pixel ratio).
QPointF fromWindowSystemPixels(const QPointF& pixels);
// Waits until the window system has carried out every window request made so
// far (shown, moved, raised). Nothing on other platforms.
void syncWithWindowSystem();
bool applicationActive();
// The window system's ids of this application's windows that exist natively.
std::vector<uint32_t> ownWindowIDs();

// Grabs the pointer for the window, or lets it go: while grabbed, every
// pointer event goes to the window wherever the pointer is. A window shaped to
// what it draws (no compositor) grabs the pointer where it must take presses
// beyond its shape. False when the window system refused the grab (the window
// not on screen yet, another program's grab).
bool setPointerGrabbed(QWidget& window, bool grabbed);
bool isPointerGrabbed(const QWidget& window);

// The application's floating panels (windows the window manager keeps above
// the others, such as the colour panel) stay above the overlays and take their
// own clicks.
// A floating panel on screen contains the Qt global point.
bool floatingPanelAt(const QPoint& qtGlobal);
// Stacks an overlay that has just been shown below the floating panels.
void keepBelowFloatingPanels(QWidget& overlay);
// Stacks every overlay on screen below `panel`, once the window manager has
// put the panel on screen.
void floatAboveOverlays(QWidget& panel);

// Translucent windows blend only under a compositor (on X11: an owner of the
// _NET_WM_CM_S selection). Other platforms count as composited. Asks the
// server each time; CompositorWatch follows it as it changes.
bool compositingActive();

// The toolkit's own connection to the X server; null on other platforms.
xcb_connection_t* xConnection();
// The X screen the application runs on: the number after the dot of DISPLAY
// (":1.0"), 0 without one.
int xScreenNumber();
// The selection a compositing manager of that screen owns (_NET_WM_CM_S<n>,
// its atom); 0 on other platforms.
uint32_t compositorSelection();

}  // namespace OverlayWindow

}  // namespace trovix
