#include "ScreenRecorder/overlays/RegionSelectView.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "ScreenRecorder/overlays/ControlBar.h"
#include "ScreenRecorder/overlays/OverlayFonts.h"
#include "ScreenRecorder/overlays/OverlayOutline.h"
#include "ScreenRecorder/overlays/OverlayShape.h"
#include "ScreenRecorder/overlays/SelectionKeys.h"
#include "ScreenRecorder/overlays/UpGeometry.h"

namespace trovix {

namespace {

constexpr double kSmallest = 8;

QColor withAlpha(QColor c, double a) {
  c.setAlphaF(float(a));
  return c;
}

}  // namespace

RegionSelectView::RegionSelectView(QWidget* parent) : QWidget(parent) {
  barState_.mode = CaptureModeChoice::region;
  barState_.clicksAvailable = true;
  setCursor(Qt::CrossCursor);
  setFocusPolicy(Qt::StrongFocus);
  setMouseTracking(false);
}

void RegionSelectView::setAspect(AspectPreset value) {
  if (value == aspect_) return;
  aspect_ = value;
  if (selection_.width() > 1) selection_ = AreaGeometry::reshaped(selection_, AreaGeometry::ratio(aspect_), bounds());
  barState_.aspect = aspect_;
  if (onAspectChange) onAspectChange(aspect_);
  update();
}

void RegionSelectView::setSelection(const QRectF& r) {
  selection_ = r;
  update();
}

void RegionSelectView::setBarState(const BarState& s) {
  barState_ = s;
  update();
}

void RegionSelectView::commit() {
  if (selection_.width() >= kSmallest && selection_.height() >= kSmallest) {
    if (onCommit) onCommit(selection_);
  } else if (onCancel) {
    onCancel();
  }
}

void RegionSelectView::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  const QPointF p = upPoint(e->position());
  const auto menuBefore = openMenu_;
  const BarClick click = ControlBar::click(bounds(), barState_, openMenu_, p);
  if (click.onBar) {
    if (openMenu_ != menuBefore) update();
    if (click.frameRate && onFrameRatePicked) onFrameRatePicked(*click.frameRate);
    if (click.aspect) setAspect(*click.aspect);
    if (click.clicks && onClicksToggled) onClicksToggled();
    if (click.clickColour && onClickColourRequested) onClickColourRequested();
    if (click.done && onCancel) onCancel();
    if (click.mode && onModeChange) onModeChange(*click.mode);
    return;
  }
  if (up::contains(ControlBar::containerRect(bounds(), barState_), p)) return;
  if (selection_.width() > 1) {
    if (auto c = AreaGeometry::cornerWithinBox(selection_, p, 10)) {
      drag_ = {Drag::Kind::resizing, AreaGeometry::oppositeCorner(selection_, *c)};
      return;
    }
    if (up::contains(selection_, p)) {
      drag_ = {Drag::Kind::moving, QPointF(p.x() - up::minX(selection_), p.y() - up::minY(selection_))};
      return;
    }
  }
  drag_ = {Drag::Kind::creating, p};
  selection_ = QRectF(p.x(), p.y(), 0, 0);
  update();
}

void RegionSelectView::mouseMoveEvent(QMouseEvent* e) {
  const QPointF p = upPoint(e->position());
  const auto ratio = AreaGeometry::ratio(aspect_);
  switch (drag_.kind) {
    case Drag::Kind::creating:
    case Drag::Kind::resizing:
      selection_ = AreaGeometry::constrained(bounds(), drag_.point, p, ratio);
      break;
    case Drag::Kind::moving:
      selection_ = AreaGeometry::moved(selection_, p, drag_.point, bounds());
      break;
    case Drag::Kind::none:
      return;
  }
  update();
}

void RegionSelectView::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  const bool gesture = drag_.kind != Drag::Kind::none;
  drag_ = {};
  if (selection_.width() < kSmallest || selection_.height() < kSmallest) {
    selection_ = QRectF();
    update();
    return;
  }
  if (gesture) commit();
}

void RegionSelectView::keyPressEvent(QKeyEvent* e) {
  using SelectionKeys::Action;
  const auto action = SelectionKeys::action(*e);
  if (!action) return QWidget::keyPressEvent(e);
  switch (*action) {
    case Action::aspect1:
    case Action::aspect2:
    case Action::aspect3:
    case Action::aspect4:
      setAspect(AspectPresets::allCases[size_t(int(*action) - int(Action::aspect1))]);
      break;
    case Action::commit:
      commit();
      break;
    case Action::cancel:
      if (onCancel) onCancel();
      break;
    case Action::consumed:
      break;
  }
}

OverlayHint RegionSelectView::hint() const {
  const bool hasArea = selection_.width() > 1 && selection_.height() > 1;
  OverlayHint h = OverlayText::hintLine(
      hasArea ? QStringLiteral("Return to confirm \u00B7 Esc to cancel \u00B7 drag inside to move, corners to resize")
              : QStringLiteral("Drag to choose an area \u00B7 adjust it any time before recording \u00B7 Esc to cancel"),
      15);
  h.rect.moveCenter(QPointF(up::midX(bounds()), up::midY(bounds())));
  return h;
}

void RegionSelectView::paintEvent(QPaintEvent*) {
  if (!dimming) return OverlayShape::paintShaped(*this, [this](QPainter& p) { paintContent(p); });
  QPainter p(this);
  paintContent(p);
}

void RegionSelectView::paintContent(QPainter& p) {
  p.setRenderHint(QPainter::Antialiasing);
  const double H = height();
  p.setCompositionMode(QPainter::CompositionMode_Source);
  p.fillRect(rect(), dimming ? withAlpha(Qt::black, 0.55) : QColor(Qt::transparent));
  p.setCompositionMode(QPainter::CompositionMode_SourceOver);
  if (selection_.width() > 1 && selection_.height() > 1) {
    const QRectF hole = up::flipped(selection_, H);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(hole, Qt::transparent);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    const QPen framePen(withAlpha(Qt::white, 0.95), 1);
    QPainterPath frame, handles;
    frame.addRect(hole.adjusted(-0.5, -0.5, 0.5, 0.5));
    for (auto c : AreaGeometry::kCorners) {
      handles.addEllipse(up::flipped(AreaGeometry::cornerPoint(selection_, c), H), 5, 5);
    }
    if (!dimming) {
      OverlayOutline::drawBeneath(p, OverlayOutline::strokeShape(frame, framePen), hole);
      OverlayOutline::drawBeneath(p, handles);
    }
    p.strokePath(frame, framePen);
    p.fillPath(handles, Qt::white);
    // The output size, above the area or inside its top edge.
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font = overlayFont(font, 13);
    font.setWeight(QFont::Medium);
    const QFontMetricsF fm(font);
    const QString text = AreaGeometry::sizeReadout(CaptureRegion{0, selection_}, scale_, aspect_);
    const QSizeF b = OverlayText::backingSize(QSizeF(fm.horizontalAdvance(text), fm.height()));
    double by = up::maxY(selection_) + 8;
    if (by + b.height() > H) by = up::maxY(selection_) - b.height() - 8;
    const QRectF box = up::flipped(QRectF(up::midX(selection_) - b.width() / 2, by, b.width(), b.height()), H);
    OverlayText::drawOnBacking(p, box, font, Qt::white, text);
  }
  OverlayText::drawHint(p, hint(), H, dimming);
  ControlBar::draw(p, bounds(), barState_, openMenu_);
}

}  // namespace trovix
