#pragma once
#include <QPointF>
#include <QRectF>
#include <QWidget>
#include <functional>
#include <optional>

#include "ScreenRecorder/overlays/AreaGeometry.h"
#include "ScreenRecorder/overlays/BarState.h"
#include "ScreenRecorder/overlays/OverlayText.h"
#include "ScreenRecorder/overlays/OverlayWindow.h"

namespace trovix {

// The region selection window: covers one display, dims it, lets the user drag
// out an area (held to the aspect preset), move it, resize it by its corners,
// and carries the control bar. Its geometry is y-up (points from the
// display's bottom-left); Qt's events and painting are flipped at the edge.
class RegionSelectView : public QWidget, public RegionSelectPanelMarker {
  Q_OBJECT
 public:
  struct Drag {
    enum class Kind { none, creating, moving, resizing };
    Kind kind = Kind::none;
    QPointF point;  // creating: the anchor; moving: the grab offset; resizing: the opposite corner
  };

  explicit RegionSelectView(QWidget* parent = nullptr);

  AspectPreset aspect() const { return aspect_; }
  // Reshapes a shown area to the new preset and reports it; the same value
  // does nothing.
  void setAspect(AspectPreset value);

  QRectF selection() const { return selection_; }
  void setSelection(const QRectF& r);
  const BarState& barState() const { return barState_; }
  void setBarState(const BarState& s);
  std::optional<BarMenuKind> openMenu() const { return openMenu_; }
  const Drag& drag() const { return drag_; }
  // Pixels per point for the size readout.
  void setScale(double scale) { scale_ = scale; }
  // Bounds in the view's y-up coordinates.
  QRectF bounds() const { return QRectF(0, 0, width(), height()); }
  // What to do next, centred on the view: how to draw an area, or with one
  // how to confirm, move or resize it.
  OverlayHint hint() const;

  std::function<void(AspectPreset)> onAspectChange;
  std::function<void(const QRectF&)> onCommit;
  std::function<void()> onCancel;
  std::function<void(CaptureModeChoice)> onModeChange;
  std::function<void(int)> onFrameRatePicked;
  std::function<void()> onClicksToggled;
  std::function<void()> onClickColourRequested;

  // Under a compositor: the display is dimmed around the area. Without one the
  // window is shaped to the frame, handles, labels and bar, and the rest of the
  // display shows through; the hint and the size readout lie on dark boxes of
  // their own, the frame and handles on a dark rim.
  bool dimming = true;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void keyPressEvent(QKeyEvent*) override;

 private:
  QPointF upPoint(const QPointF& local) const { return QPointF(local.x(), height() - local.y()); }
  void commit();
  void paintContent(QPainter& p);

  AspectPreset aspect_ = AspectPreset::freeform;
  QRectF selection_;
  BarState barState_;
  std::optional<BarMenuKind> openMenu_;
  Drag drag_;
  double scale_ = 2;
};

}  // namespace trovix
