#pragma once
#include <QPointF>
#include <QRectF>
#include <QWidget>
#include <functional>
#include <optional>

#include "ScreenRecorder/overlays/BarState.h"
#include "ScreenRecorder/overlays/PassThrough.h"

namespace trovix {

// The region guide's window: frames the capture area, carries the control bar
// while the user sets up, and lets the user move, resize or redraw an area.
// Geometry is y-up (points from the display's bottom-left).
class GuideView : public QWidget {
  Q_OBJECT
 public:
  struct Grab {
    enum class Kind { none, corner, creating, move };
    Kind kind = Kind::none;
    QPointF point;  // corner: the fixed opposite corner; creating: the anchor
  };

  explicit GuideView(QWidget* parent = nullptr);

  QRectF bounds() const { return QRectF(0, 0, width(), height()); }
  // What the guide can be pressed on, for the pass-through decision.
  PassThrough::GuideParts parts() const;

  QString label;
  bool recording = false;
  bool composing = true;
  QRectF hole;
  std::optional<double> ratio;
  BarState barState;
  bool editable = true;
  bool isDragging = false;
  Grab grab;
  QPointF dragOrigin;
  QRectF lastCommitted;
  std::optional<BarMenuKind> openMenu;
  bool dimming = true;

  std::function<void(const QRectF&)> onChange;
  std::function<void(AspectPreset)> onAspectPicked;
  std::function<void(CaptureModeChoice)> onModePicked;
  std::function<void()> onDone;
  std::function<void(int)> onFrameRatePicked;
  std::function<void()> onClicksToggled;
  std::function<void()> onClickColourRequested;

  // How many times the guide has been painted.
  int paintCount() const { return paintCount_; }
  // Open hand over the area grown by 18, crosshairs over the corners.
  void rebuildCursorRects();
  // The cursor the guide shows at a y-up point.
  Qt::CursorShape cursorAt(const QPointF& p) const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  QPointF upPoint(const QPointF& local) const { return QPointF(local.x(), height() - local.y()); }
  int paintCount_ = 0;
  bool hasCursorRects_ = false;
};

}  // namespace trovix
