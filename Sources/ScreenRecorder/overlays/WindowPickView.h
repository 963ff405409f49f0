#pragma once
#include <QPointF>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "ScreenRecorder/overlays/BarState.h"
#include "ScreenRecorder/overlays/OverlayText.h"
#include "ScreenRecorder/overlays/OverlayWindow.h"
#include "ScreenRecorder/overlays/PickableWindow.h"

namespace trovix {

// The window picker's window: dims the display, cuts the window under the
// pointer out of the dimming with its label, and picks it on a click.
// Geometry is y-up; `screenOrigin` turns view points into global ones.
class WindowPickView : public QWidget, public WindowPickPanelMarker {
  Q_OBJECT
 public:
  explicit WindowPickView(QWidget* parent = nullptr);

  QRectF bounds() const { return QRectF(0, 0, width(), height()); }
  // The windows offered, front to back (global y-up frames).
  void setWindows(std::vector<PickableWindow> windows);
  const std::vector<PickableWindow>& windows() const { return windows_; }
  // The frontmost window under a view point.
  std::optional<PickableWindow> windowAt(const QPointF& p) const;
  // The pointer lies on the bar or the open menu (view point).
  bool overBar(const QPointF& p) const;
  // What a click does, centred across the display, its text's box ending 80
  // points below the display's top.
  OverlayHint hint() const;

  QPointF screenOrigin;
  BarState barState;
  std::optional<BarMenuKind> openMenu;
  std::optional<PickableWindow> hovered;
  // Under a compositor: the display is dimmed around the hovered window.
  // Without one the window is shaped to the outline, labels and bar, the hint
  // on a dark box of its own, the outline on a dark rim.
  bool dimming = true;

  std::function<void(const PickableWindow&)> onPick;
  std::function<void()> onCancel;
  std::function<void(CaptureModeChoice)> onModeChange;
  std::function<void(int)> onFrameRatePicked;

  // The hover as the pointer moves to a view point.
  void pointerMoved(const QPointF& p);

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void keyPressEvent(QKeyEvent*) override;

 private:
  QPointF upPoint(const QPointF& local) const { return QPointF(local.x(), height() - local.y()); }
  void paintContent(QPainter& p);
  std::vector<PickableWindow> windows_;
};

}  // namespace trovix
