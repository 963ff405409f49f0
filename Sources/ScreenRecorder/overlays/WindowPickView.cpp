#include "ScreenRecorder/overlays/WindowPickView.h"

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
#include "ScreenRecorder/overlays/UpGeometry.h"

namespace trovix {

namespace {

QColor withAlpha(QColor c, double a) {
  c.setAlphaF(float(a));
  return c;
}

}  // namespace

WindowPickView::WindowPickView(QWidget* parent) : QWidget(parent) {
  barState.mode = CaptureModeChoice::window;
  barState.clicksAvailable = false;
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
}

void WindowPickView::setWindows(std::vector<PickableWindow> windows) {
  windows_ = std::move(windows);
  update();
}

std::optional<PickableWindow> WindowPickView::windowAt(const QPointF& p) const {
  const QPointF g = p + screenOrigin;
  for (const auto& w : windows_) {
    if (up::contains(w.frame, g)) return w;
  }
  return std::nullopt;
}

bool WindowPickView::overBar(const QPointF& p) const {
  if (up::contains(ControlBar::containerRect(bounds(), barState), p)) return true;
  const auto menu = ControlBar::menuContainer(bounds(), barState, openMenu);
  return menu && up::contains(*menu, p);
}

void WindowPickView::pointerMoved(const QPointF& p) {
  const std::optional<PickableWindow> next = overBar(p) ? std::nullopt : windowAt(p);
  if (next != hovered) {
    hovered = next;
    update();
  }
}

void WindowPickView::mouseMoveEvent(QMouseEvent* e) { pointerMoved(upPoint(e->position())); }

void WindowPickView::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  const QPointF p = upPoint(e->position());
  if (openMenu) {
    std::optional<BarMenuRow> hit;
    for (const auto& row : ControlBar::menuItems(bounds(), barState, openMenu)) {
      if (up::contains(row.rect, p)) {
        hit = row;
        break;
      }
    }
    openMenu.reset();
    update();
    if (hit && onFrameRatePicked && size_t(hit->index) < barState.frameRateOptions.size()) {
      onFrameRatePicked(barState.frameRateOptions[size_t(hit->index)]);
    }
    return;
  }
  for (const auto& b : ControlBar::layout(bounds(), barState)) {
    if (!up::contains(b.rect, p)) continue;
    switch (b.action.kind) {
      case BarAction::Kind::mode:
        if (onModeChange) onModeChange(b.action.mode);
        break;
      case BarAction::Kind::frameRateMenu:
        openMenu = BarMenuKind::frameRate;
        update();
        break;
      case BarAction::Kind::done:
        if (onCancel) onCancel();
        break;
      default:
        break;
    }
    return;
  }
  if (up::contains(ControlBar::containerRect(bounds(), barState), p)) return;
  const auto target = hovered ? hovered : windowAt(p);
  if (target && onPick) onPick(*target);
}

void WindowPickView::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape) {
    if (onCancel) onCancel();
    return;
  }
  QWidget::keyPressEvent(e);
}

OverlayHint WindowPickView::hint() const {
  OverlayHint h = OverlayText::hintLine(
      hovered ? QStringLiteral("Click to record \u201C") + hovered->appName + QStringLiteral("\u201D \u00B7 Esc to cancel")
              : QStringLiteral("Point at a window to record it \u00B7 Esc to cancel"),
      14);
  h.rect.moveTo(up::midX(bounds()) - h.rect.width() / 2, height() - 80);
  return h;
}

void WindowPickView::paintEvent(QPaintEvent*) {
  if (!dimming) return OverlayShape::paintShaped(*this, [this](QPainter& p) { paintContent(p); });
  QPainter p(this);
  paintContent(p);
}

void WindowPickView::paintContent(QPainter& p) {
  p.setRenderHint(QPainter::Antialiasing);
  const double H = height();
  p.setCompositionMode(QPainter::CompositionMode_Source);
  p.fillRect(rect(), dimming ? withAlpha(Qt::black, 0.45) : QColor(Qt::transparent));
  if (hovered) {
    const QRectF r = up::flipped(hovered->frame.translated(-screenOrigin), H);
    p.fillRect(r, Qt::transparent);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    const QPen outlinePen(Qt::white, 3);
    QPainterPath outline;
    outline.addRect(r.adjusted(-1.5, -1.5, 1.5, 1.5));
    if (!dimming) OverlayOutline::drawBeneath(p, OverlayOutline::strokeShape(outline, outlinePen), r);
    p.strokePath(outline, outlinePen);
    // The window's label on a pill at its centre.
    QFont tagFont = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    tagFont = overlayFont(tagFont, 13);
    tagFont.setWeight(QFont::DemiBold);
    const QFontMetricsF fm(tagFont);
    const QString text = hovered->label();
    const QSizeF s(fm.horizontalAdvance(text), fm.height());
    const QRectF pill(r.center().x() - (s.width() + 18) / 2, r.center().y() - (s.height() + 9) / 2, s.width() + 18,
                      s.height() + 9);
    QPainterPath path;
    path.addRoundedRect(pill, 6, 6);
    p.fillPath(path, withAlpha(Qt::black, 0.85));
    p.setFont(tagFont);
    p.setPen(Qt::white);
    p.drawText(pill, Qt::AlignCenter, text);
  }
  p.setCompositionMode(QPainter::CompositionMode_SourceOver);
  OverlayText::drawHint(p, hint(), H, dimming);
  ControlBar::draw(p, bounds(), barState, openMenu);
}

}  // namespace trovix
