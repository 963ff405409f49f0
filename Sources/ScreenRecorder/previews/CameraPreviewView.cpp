#include "ScreenRecorder/previews/CameraPreviewView.h"

#include <QEnterEvent>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QWindow>
#include <algorithm>
#include <cmath>

#include "ScreenRecorder/previews/PreviewStyle.h"

namespace trovix {

namespace {

constexpr int kHoverMs = 120;
const QString kHint = QStringLiteral("Drag to move \u00b7 corner to resize");
const QString kMarker = QStringLiteral("Preview only");

QString letter(WebcamPreviewSize s) {
  switch (s) {
    case WebcamPreviewSize::small: return QStringLiteral("S");
    case WebcamPreviewSize::medium: return QStringLiteral("M");
    case WebcamPreviewSize::large: return QStringLiteral("L");
  }
  return {};
}

void capsule(QPainter& p, const QRectF& r, const QColor& fill) {
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  const double radius = std::min(r.width(), r.height()) / 2;
  p.drawRoundedRect(r, radius, radius);
}

}  // namespace

CameraPreviewView::CameraPreviewView(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAttribute(Qt::WA_Hover);
  setMouseTracking(true);
  setToolTip({});
  hoverAnimation_.setDuration(kHoverMs);
  hoverAnimation_.setEasingCurve(QEasingCurve::OutQuad);
  connect(&hoverAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    hoverProgress_ = v.toDouble();
    update();
  });
  refresh_.setTimerType(Qt::PreciseTimer);
  connect(&refresh_, &QTimer::timeout, this, [this] { pullFrame(); });
}

CameraPreviewView::~CameraPreviewView() {
  if (content_.session) content_.session->setWatched(false);
}

void CameraPreviewView::setContent(WebcamPreviewView content) {
  if (content_.session && content_.session != content.session) {
    content_.session->setWatched(false);
    shownSequence_ = 0;
  }
  const bool feedChanged = content_.session != content.session;
  content_ = std::move(content);
  if (feedChanged && !content_.session) picture_ = PreviewPicture();
  drawing_ = false;  // re-evaluated with the new feed
  updateDrawing();
  update();
}

void CameraPreviewView::updateDrawing() {
  QWidget* w = window();
  const bool draw = isVisible() && w && w->windowOpacity() > 0;
  if (draw == drawing_ && (!content_.session || content_.session->isWatched() == draw)) return;
  drawing_ = draw;
  if (content_.session) content_.session->setWatched(draw);
  if (draw) {
    double hz = 60;
    if (auto* s = screen(); s && s->refreshRate() >= 1) hz = s->refreshRate();
    refresh_.start(std::max(4, int(1000.0 / hz)));
  } else {
    refresh_.stop();
  }
}

bool CameraPreviewView::pullFrame() {
  if (!drawing_ || !content_.session) return false;
  if (content_.session->sequence() == shownSequence_) return false;
  uint64_t seq = 0;
  auto frame = content_.session->latest(&seq);
  if (!frame) return false;
  shownSequence_ = seq;
  const double dpr = devicePixelRatioF();
  const QSize target(int(std::ceil(width() * dpr)), int(std::ceil(height() * dpr)));
  if (!picture_.update(*frame, target)) return false;
  ++framesShown_;
  update();
  return true;
}

PreviewOverlays CameraPreviewView::overlays() const {
  return PreviewOverlays::forState(hovering_, content_.currentSize, content_.isRecording);
}

QRectF CameraPreviewView::closeButtonRect() const { return {width() - 6.0 - 20, 6, 20, 20}; }

QRectF CameraPreviewView::sizeRowRect() const {
  const double w = 3 * 20 + 2 * 3 + 2 * 3;
  const double h = 16 + 2 * 3;
  return {(width() - w) / 2, height() - 6.0 - h, w, h};
}

QRectF CameraPreviewView::sizeButtonRect(WebcamPreviewSize size) const {
  const QRectF row = sizeRowRect();
  const int i = int(size);
  return {row.x() + 3 + i * 23.0, row.y() + 3, 20, 16};
}

QSizeF CameraPreviewView::hintSize() const {
  QFontMetricsF fm(PreviewStyle::helvetica(9, QFont::Medium));
  return {fm.horizontalAdvance(kHint) + 12, fm.height() + 6};
}

QSizeF CameraPreviewView::markerSize() const {
  QFontMetricsF fm(PreviewStyle::helvetica(9, QFont::Medium));
  return {6 + 4 + fm.horizontalAdvance(kMarker) + 12, std::max(6.0, fm.height()) + 6};
}

QRectF CameraPreviewView::hintRect() const { return {QPointF(6, 6), hintSize()}; }

QRectF CameraPreviewView::gripRect() const { return {width() - 2.0 - 14, height() - 2.0 - 14, 14, 14}; }

QRectF CameraPreviewView::markerRect() const {
  const QSizeF s = markerSize();
  return {6, height() - 6 - s.height(), s.width(), s.height()};
}

QRectF CameraPreviewView::pictureRect() const {
  if (picture_.image().isNull()) return {};
  return PreviewGeometry::letterboxRect(size(), picture_.frameSize());
}

void CameraPreviewView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Qt::black);
  if (content_.session && !picture_.image().isNull()) {
    const QImage& image = picture_.image();
    const QRectF place = pictureRect();
    const double dpr = devicePixelRatioF();
    if (std::abs(place.width() * dpr - image.width()) <= 1 && std::abs(place.height() * dpr - image.height()) <= 1) {
      // The picture was made for this place (its even size may be a pixel
      // short of it): copied pixel for pixel, centred on the nearest device
      // pixel, with no resampling at every paint.
      const QPointF at(std::round(place.center().x() * dpr - image.width() / 2.0) / dpr,
                       std::round(place.center().y() * dpr - image.height() / 2.0) / dpr);
      p.drawImage(QRectF(at, QSizeF(image.width() / dpr, image.height() / dpr)), image);
    } else {
      p.setRenderHint(QPainter::SmoothPixmapTransform);
      p.drawImage(place, image);
    }
  }
  p.setRenderHint(QPainter::Antialiasing);
  paintOverlays(p);
}

void CameraPreviewView::paintOverlays(QPainter& p) {
  const PreviewOverlays shown = PreviewOverlays::forState(true, content_.currentSize, content_.isRecording);
  const double in = hoverProgress_;
  if (in > 0) {
    p.setOpacity(in);
    if (shown.hint) {
      const QRectF r = hintRect();
      capsule(p, r, PreviewStyle::black(0.55));
      p.setPen(PreviewStyle::white(0.85));
      p.setFont(PreviewStyle::helvetica(9, QFont::Medium));
      p.drawText(r, Qt::AlignCenter, kHint);
    }
    // Close button.
    const QRectF c = closeButtonRect();
    p.setPen(Qt::NoPen);
    p.setBrush(PreviewStyle::black(0.55));
    p.drawEllipse(c);
    QPen x(PreviewStyle::white(0.9), 1.6, Qt::SolidLine, Qt::RoundCap);
    p.setPen(x);
    const QPointF m = c.center();
    p.drawLine(m + QPointF(-3.2, -3.2), m + QPointF(3.2, 3.2));
    p.drawLine(m + QPointF(-3.2, 3.2), m + QPointF(3.2, -3.2));
    // Size buttons.
    capsule(p, sizeRowRect(), PreviewStyle::black(0.55));
    p.setFont(PreviewStyle::helvetica(10, QFont::Bold));
    for (auto s : WebcamPreviewSizes::allCases) {
      const QRectF b = sizeButtonRect(s);
      const bool current = s == content_.currentSize;
      p.setPen(Qt::NoPen);
      p.setBrush(current ? PreviewStyle::accent() : PreviewStyle::white(0.001));
      p.drawRoundedRect(b, 4, 4);
      p.setPen(current ? PreviewStyle::bg() : PreviewStyle::white(0.85));
      p.drawText(b, Qt::AlignCenter, letter(s));
    }
    // Resize grip: three diagonal strokes with a soft shadow.
    const QPointF o = gripRect().topLeft();
    const std::array<std::pair<QPointF, QPointF>, 3> strokes{
        {{{12, 13}, {13, 12}}, {{8, 13}, {13, 8}}, {{4, 13}, {13, 4}}}};
    for (int pass = 0; pass < 2; ++pass) {
      p.setPen(QPen(pass == 0 ? PreviewStyle::black(0.6) : PreviewStyle::white(0.8), pass == 0 ? 2.5 : 1.5,
                    Qt::SolidLine, Qt::RoundCap));
      for (const auto& [a, b] : strokes) p.drawLine(o + a, o + b);
    }
  }
  if (content_.isRecording && in < 1) {
    p.setOpacity(1 - in);
    const QRectF r = markerRect();
    capsule(p, r, PreviewStyle::black(0.55));
    p.setPen(Qt::NoPen);
    p.setBrush(PreviewStyle::meterRed());
    p.drawEllipse(QRectF(r.x() + 6, r.center().y() - 3, 6, 6));
    p.setPen(PreviewStyle::white(0.8));
    p.setFont(PreviewStyle::helvetica(9, QFont::Medium));
    p.drawText(QRectF(r.x() + 16, r.y(), r.width() - 22, r.height()), Qt::AlignVCenter | Qt::AlignLeft, kMarker);
  }
  p.setOpacity(1);
}

void CameraPreviewView::setHovering(bool hovering) {
  if (hovering == hovering_) return;
  hovering_ = hovering;
  setToolTip({});
  hoverAnimation_.stop();
  hoverAnimation_.setStartValue(hoverProgress_);
  hoverAnimation_.setEndValue(hovering ? 1.0 : 0.0);
  hoverAnimation_.start();
}

void CameraPreviewView::enterEvent(QEnterEvent*) { setHovering(true); }
void CameraPreviewView::leaveEvent(QEvent*) { setHovering(false); }

bool CameraPreviewView::event(QEvent* e) {
  if (e->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(e);
    if (hovering_ && closeButtonRect().contains(help->pos())) {
      setToolTip(QStringLiteral("Hide the preview \u2014 the webcam keeps recording"));
    } else {
      setToolTip({});
    }
  }
  return QWidget::event(e);
}

void CameraPreviewView::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  const QPointF pos = e->position();
  press_ = Press::none;
  if (hovering_ && closeButtonRect().contains(pos)) {
    press_ = Press::close;
    return;
  }
  if (hovering_) {
    for (auto s : WebcamPreviewSizes::allCases) {
      if (sizeButtonRect(s).contains(pos)) {
        press_ = Press::size;
        pressedSize_ = s;
        return;
      }
    }
  }
  // Hint, grip, marker and picture pass the press to the window.
  constexpr double kEdge = 6;
  Qt::Edges edges;
  if (pos.x() < kEdge) edges |= Qt::LeftEdge;
  if (pos.x() > width() - kEdge) edges |= Qt::RightEdge;
  if (pos.y() < kEdge) edges |= Qt::TopEdge;
  if (pos.y() > height() - kEdge) edges |= Qt::BottomEdge;
  if (gripRect().adjusted(-2, -2, 2, 2).contains(pos)) edges = Qt::RightEdge | Qt::BottomEdge;
  emit backgroundPressed(e->globalPosition().toPoint(), edges);
}

void CameraPreviewView::mouseReleaseEvent(QMouseEvent* e) {
  const Press press = std::exchange(press_, Press::none);
  if (e->button() != Qt::LeftButton || !hovering_) return;
  const QPointF pos = e->position();
  if (press == Press::close && closeButtonRect().contains(pos)) {
    if (content_.onClose) content_.onClose();
  } else if (press == Press::size && sizeButtonRect(pressedSize_).contains(pos)) {
    if (content_.onPick) content_.onPick(pressedSize_);
  }
}

void CameraPreviewView::showEvent(QShowEvent*) { updateDrawing(); }
void CameraPreviewView::hideEvent(QHideEvent*) { updateDrawing(); }
void CameraPreviewView::changeEvent(QEvent* e) {
  QWidget::changeEvent(e);
  if (e->type() == QEvent::WindowStateChange) updateDrawing();
}

}  // namespace trovix
