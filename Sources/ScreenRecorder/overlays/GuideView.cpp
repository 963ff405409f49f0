#include "ScreenRecorder/overlays/GuideView.h"

#include <QMouseEvent>
#include <QPainter>

#include "ScreenRecorder/overlays/AreaGeometry.h"
#include "ScreenRecorder/overlays/ControlBar.h"
#include "ScreenRecorder/overlays/GuideDrawing.h"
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

void GuideView::paintEvent(QPaintEvent*) {
  ++paintCount_;
  QPainter p(this);
  p.setCompositionMode(QPainter::CompositionMode_Source);
  p.fillRect(rect(), Qt::transparent);
  p.setCompositionMode(QPainter::CompositionMode_SourceOver);
  GuideLook look;
  look.hole = hole;
  look.label = label;
  look.recording = recording;
  look.composing = composing;
  look.barState = barState;
  look.openMenu = openMenu;
  look.dimming = dimming;
  GuideDrawing::draw(p, bounds(), look);
}

void GuideView::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  const QPointF p = upPoint(e->position());
  if (!recording) {
    if (openMenu) {
      const auto kind = *openMenu;
      std::optional<BarMenuRow> hit;
      for (const auto& row : ControlBar::menuItems(bounds(), barState, openMenu)) {
        if (up::contains(row.rect, p)) {
          hit = row;
          break;
        }
      }
      openMenu.reset();
      update();
      if (hit) {
        if (kind == BarMenuKind::frameRate) {
          if (onFrameRatePicked && size_t(hit->index) < barState.frameRateOptions.size())
            onFrameRatePicked(barState.frameRateOptions[size_t(hit->index)]);
        } else if (onAspectPicked) {
          onAspectPicked(AspectPresets::allCases[size_t(hit->index)]);
        }
      }
      return;
    }
    for (const auto& b : ControlBar::layout(bounds(), barState)) {
      if (!up::contains(b.rect, p)) continue;
      using K = BarAction::Kind;
      switch (b.action.kind) {
        case K::aspectMenu:
          openMenu = openMenu == BarMenuKind::aspect ? std::nullopt : std::optional(BarMenuKind::aspect);
          update();
          break;
        case K::frameRateMenu:
          openMenu = openMenu == BarMenuKind::frameRate ? std::nullopt : std::optional(BarMenuKind::frameRate);
          update();
          break;
        case K::clicks:
          if (onClicksToggled) onClicksToggled();
          break;
        case K::clickColour:
          if (onClickColourRequested) onClickColourRequested();
          break;
        case K::done:
          if (onDone) onDone();
          break;
        case K::mode:
          if (onModePicked) onModePicked(b.action.mode);
          break;
      }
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
