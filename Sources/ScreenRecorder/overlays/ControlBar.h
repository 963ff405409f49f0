#pragma once
#include <QFont>
#include <QRectF>
#include <functional>
#include <optional>
#include <vector>

#include "ScreenRecorder/overlays/BarState.h"

class QPainter;

namespace trovix {

// The control bar every capture-area overlay draws near the bottom of its
// display: the mode buttons, the aspect and frame-rate menus, click
// highlighting with its colour swatch, and "Done". Stateless: the rectangles
// are computed from the overlay's bounds (y-up view coordinates, points) and a
// BarState, and the overlays hit-test presses against them.
// What a click on the bar or on its open menu asks for.
struct BarClick {
  bool onBar = false;  // the click belonged to the bar or its open menu
  std::optional<int> frameRate;
  std::optional<AspectPreset> aspect;
  std::optional<CaptureModeChoice> mode;
  bool clicks = false;
  bool clickColour = false;
  bool done = false;
};

class ControlBar {
 public:
  // Width of a label in the bar's font. Left empty, the font's own metrics.
  using TextWidth = std::function<double(const QString&)>;

  ControlBar() = delete;

  // System font, 12 pt, medium weight; made once.
  static const QFont& labelFont();

  // The buttons, left to right.
  static std::vector<BarButton> layout(const QRectF& bounds, const BarState& state, const TextWidth& measure = {});
  // The dark panel behind the buttons; empty when there are none.
  static QRectF containerRect(const QRectF& bounds, const BarState& state, const TextWidth& measure = {});
  // The rows of the open menu, bottom row first; empty when no menu is open or
  // its button is not on the bar.
  static std::vector<BarMenuRow> menuItems(const QRectF& bounds, const BarState& state,
                                           std::optional<BarMenuKind> openMenu, const TextWidth& measure = {});
  // The panel behind the menu rows; nothing when there are none.
  static std::optional<QRectF> menuContainer(const QRectF& bounds, const BarState& state,
                                             std::optional<BarMenuKind> openMenu, const TextWidth& measure = {});

  // A click at `p` (bar coordinates, y up): an open menu closes, picking the
  // row that was hit; the menu buttons open or close their menu in
  // `openMenu`; the other buttons are reported. onBar is false when the click
  // hit no button and no menu was open.
  static BarClick click(const QRectF& bounds, const BarState& state, std::optional<BarMenuKind>& openMenu,
                        QPointF p);

  // The label a button shows ("" for the swatch).
  static QString title(const BarAction& action, const BarState& state);

  // Draws the bar and, when a menu is open, the menu. The painter paints a
  // y-down widget of `bounds`' size; the geometry above is flipped here.
  static void draw(QPainter& painter, const QRectF& bounds, const BarState& state,
                   std::optional<BarMenuKind> openMenu);
  static void drawMenu(QPainter& painter, const QRectF& bounds, const BarState& state,
                       std::optional<BarMenuKind> openMenu);
};

}  // namespace trovix
