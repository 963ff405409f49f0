#include "ScreenRecorder/overlays/GuideView.h"

#include <QBackingStore>
#include <QMouseEvent>
#include <QPainter>

#include "ScreenRecorder/overlays/AreaGeometry.h"
#include "ScreenRecorder/overlays/ControlBar.h"
#include "ScreenRecorder/overlays/GuideDrawing.h"
#include "ScreenRecorder/overlays/OverlayShape.h"
#include "ScreenRecorder/overlays/UpGeometry.h"

namespace trovix {

GuideView::GuideView(QWidget* parent) : QWidget(parent) {
  barState.mode = CaptureModeChoice::region;
  setMouseTracking(true);
}

PassThrough::GuideParts GuideView::parts() const {
  PassThrough::GuideParts p;
  p.recording = recording;
  p.editable = editable;
  p.hole = hole;
  p.barContainer = ControlBar::containerRect(bounds(), barState);
  p.menuPanel = ControlBar::menuContainer(bounds(), barState, openMenu);
  return p;
}

void GuideView::rebuildCursorRects() {
  hasCursorRects_ = editable && hole.width() > 1;
  if (!hasCursorRects_) unsetCursor();
}

Qt::CursorShape GuideView::cursorAt(const QPointF& p) const {
  if (!hasCursorRects_) return Qt::ArrowCursor;
  // Later rectangles win, as the corners were added after the hand.
  for (auto c : AreaGeometry::kCorners) {
    const QPointF q = AreaGeometry::cornerPoint(hole, c);
    if (up::contains(QRectF(q.x() - 10, q.y() - 10, 20, 20), p)) return Qt::CrossCursor;
  }
  if (up::contains(up::grown(hole, 18), p)) return Qt::OpenHandCursor;
  return Qt::ArrowCursor;
}

void GuideView::paintEvent(QPaintEvent* e) {
  ++paintCount_;
  GuideLook look;
  look.hole = hole;
  look.label = label;
  look.recording = recording;
  look.composing = composing;
  look.barState = barState;
  look.openMenu = openMenu;
  look.dimming = dimming;
  if (!dimming) {
    return OverlayShape::paintShaped(*this, [&](QPainter& p) { GuideDrawing::draw(p, bounds(), look); });
  }
  QPainter p(this);
  // A backing store with an alpha channel is cleared where it is repainted
  // before this runs; a whole display's worth of clearing twice is what a
  // guide appearing costs most.
  QBackingStore* store = backingStore();
  const auto* image = store ? dynamic_cast<QImage*>(store->paintDevice()) : nullptr;
  if (!image || !image->hasAlphaChannel()) {
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(e->rect(), Qt::transparent);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
  }
  GuideDrawing::draw(p, bounds(), look);
}

void GuideView::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  const QPointF p = upPoint(e->position());
  if (!recording) {
    const auto menuBefore = openMenu;
    const BarClick click = ControlBar::click(bounds(), barState, openMenu, p);
    if (click.onBar) {
      if (openMenu != menuBefore) update();
      if (click.frameRate && onFrameRatePicked) onFrameRatePicked(*click.frameRate);
      if (click.aspect && onAspectPicked) onAspectPicked(*click.aspect);
      if (click.clicks && onClicksToggled) onClicksToggled();
      if (click.clickColour && onClickColourRequested) onClickColourRequested();
      if (click.done && onDone) onDone();
      if (click.mode && onModePicked) onModePicked(*click.mode);
      return;
    }
  }
  if (!editable) return;
  if (auto c = AreaGeometry::cornerWithinDistance(hole, p, 20)) {
    grab = {Grab::Kind::corner, AreaGeometry::oppositeCorner(hole, *c)};
    isDragging = true;
    return;
  }
  if (PassThrough::isNearEdge(p, 18, parts())) {
    grab = {Grab::Kind::move, {}};
    dragOrigin = QPointF(p.x() - up::minX(hole), p.y() - up::minY(hole));
    isDragging = true;
    update();
    return;
  }
  grab = {Grab::Kind::creating, p};
  isDragging = true;
  hole = QRectF(p.x(), p.y(), 0, 0);
  update();
}

void GuideView::mouseMoveEvent(QMouseEvent* e) {
  const QPointF p = upPoint(e->position());
  if (!(e->buttons() & Qt::LeftButton) || grab.kind == Grab::Kind::none) {
    setCursor(cursorAt(p));
    return;
  }
  switch (grab.kind) {
    case Grab::Kind::corner:
    case Grab::Kind::creating:
      hole = AreaGeometry::constrained(bounds(), grab.point, p, ratio);
      break;
    case Grab::Kind::move:
      hole = AreaGeometry::moved(hole, p, dragOrigin, bounds());
      break;
    case Grab::Kind::none:
      return;
  }
  update();
  if (onChange) onChange(hole);
}

void GuideView::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  if (grab.kind == Grab::Kind::creating && (hole.width() < 8 || hole.height() < 8)) {
    hole = lastCommitted;
    update();
    if (onChange) onChange(hole);
  }
  grab = {};
  isDragging = false;
}

}  // namespace trovix
