#include "ScreenRecorder/previews/CameraPreviewWindow.h"

#include <QGuiApplication>
#include <QJsonArray>
#include <QMouseEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>
#include <cmath>

#include "Platform/system/Defaults.h"

namespace trovix {

namespace {
constexpr int kSaveDelayMs = 400;
constexpr int kResizeAnimationMs = 180;
}  // namespace

CameraPreviewWindow::CameraPreviewWindow()
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowDoesNotAcceptFocus),
      animation_(this, "geometry") {
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_DeleteOnClose, false);
  setAttribute(Qt::WA_X11NetWmWindowTypeUtility);
  setFocusPolicy(Qt::NoFocus);
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::black);
  setPalette(pal);
  setMinimumSize(int(PreviewGeometry::kMinimumWidth), int(PreviewGeometry::kMinimumHeight));
  setWindowTitle(QStringLiteral("Camera preview"));

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  view_ = new CameraPreviewView(this);
  layout->addWidget(view_);
  connect(view_, &CameraPreviewView::backgroundPressed, this, &CameraPreviewWindow::beginDrag);
  view_->installEventFilter(this);

  saveTimer_.setSingleShot(true);
  saveTimer_.setInterval(kSaveDelayMs);
  connect(&saveTimer_, &QTimer::timeout, this, &CameraPreviewWindow::saveFrameNow);
  animation_.setDuration(kResizeAnimationMs);
  animation_.setEasingCurve(QEasingCurve::OutCubic);

  setGeometry(PreviewGeometry::toTopDown(Rect{0, 0, 240, 135}, primaryScreenGeometry()).toRect());
}

CameraPreviewWindow::~CameraPreviewWindow() { saveFrameNow(); }

QRectF CameraPreviewWindow::primaryScreenGeometry() {
  if (auto* s = QGuiApplication::primaryScreen()) return s->geometry();
  return {};
}

Rect CameraPreviewWindow::mainScreenVisibleFrame() {
  QScreen* s = QGuiApplication::primaryScreen();
  if (!s) {
    const auto all = QGuiApplication::screens();
    if (!all.isEmpty()) s = all.first();
  }
  if (!s) return {};
  return PreviewGeometry::toBottomUp(s->availableGeometry(), primaryScreenGeometry());
}

Rect CameraPreviewWindow::frame() const {
  const QRect g = animation_.state() == QAbstractAnimation::Running ? animation_.endValue().toRect() : geometry();
  return PreviewGeometry::toBottomUp(g, primaryScreenGeometry());
}

void CameraPreviewWindow::setFrame(const Rect& frame, bool animate) {
  const QRect target = PreviewGeometry::toTopDown(frame, primaryScreenGeometry()).toRect();
  animation_.stop();
  if (animate && isVisible()) {
    animation_.setStartValue(geometry());
    animation_.setEndValue(target);
    animation_.start();
  } else {
    setGeometry(target);
  }
  frameChanged();
}

std::optional<Rect> CameraPreviewWindow::savedFrame(const QString& name) {
  if (name.isEmpty()) return std::nullopt;
  const auto values = Defaults::standard().numberArray(name);
  if (!values || values->size() != 4) return std::nullopt;
  const Rect r{(*values)[0], (*values)[1], (*values)[2], (*values)[3]};
  if (!(r.width >= 1 && r.height >= 1) || !std::isfinite(r.x) || !std::isfinite(r.y)) return std::nullopt;
  return r;
}

bool CameraPreviewWindow::setFrameUsingAutosaveName(const QString& name) {
  const auto saved = savedFrame(name);
  if (saved) {
    const Size s{std::max(saved->width, PreviewGeometry::kMinimumWidth),
                 std::max(saved->height, PreviewGeometry::kMinimumHeight)};
    setFrame(Rect{saved->x, saved->y, s.width, s.height}, false);
  }
  return saved.has_value();
}

void CameraPreviewWindow::setFrameAutosaveName(const QString& name) {
  autosaveName_ = name;
  setFrameUsingAutosaveName(name);
}

void CameraPreviewWindow::saveFrameNow() {
  saveTimer_.stop();
  if (autosaveName_.isEmpty()) return;
  const Rect f = frame();
  Defaults::standard().set(autosaveName_, QJsonArray{f.x, f.y, f.width, f.height});
}

void CameraPreviewWindow::frameChanged() {
  if (!autosaveName_.isEmpty()) saveTimer_.start();
}

void CameraPreviewWindow::moveEvent(QMoveEvent* e) {
  QWidget::moveEvent(e);
  frameChanged();
}

void CameraPreviewWindow::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  frameChanged();
}

void CameraPreviewWindow::orderFront() {
  if (!isVisible()) show();
  raise();
  view_->updateDrawing();
}

void CameraPreviewWindow::orderOut() {
  animation_.stop();
  hide();
}

void CameraPreviewWindow::setClickThroughHidden(bool hidden) {
  clickThroughHidden_ = hidden;
  setWindowOpacity(hidden ? 0.0 : 1.0);
  view_->setAttribute(Qt::WA_TransparentForMouseEvents, hidden);
  // Without a compositor the opacity is not honoured; an input and drawing
  // shape outside the window keeps it mapped yet invisible and click-through.
  if (hidden) {
    setMask(QRegion(-2, -2, 1, 1));
  } else {
    clearMask();
  }
  view_->updateDrawing();
}

void CameraPreviewWindow::beginDrag(QPoint globalPos, Qt::Edges edges) {
  if (clickThroughHidden_) return;
  animation_.stop();
  dragging_ = true;
  dragEdges_ = edges;
  dragStart_ = globalPos;
  dragStartGeometry_ = geometry();
}

bool CameraPreviewWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == view_ && dragging_) {
    if (event->type() == QEvent::MouseMove) {
      mouseMoveEvent(static_cast<QMouseEvent*>(event));
      return true;
    }
    if (event->type() == QEvent::MouseButtonRelease) {
      mouseReleaseEvent(static_cast<QMouseEvent*>(event));
      return false;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void CameraPreviewWindow::mouseMoveEvent(QMouseEvent* e) {
  if (!dragging_) return;
  const QPoint delta = e->globalPosition().toPoint() - dragStart_;
  QRect g = dragStartGeometry_;
  if (!dragEdges_) {
    g.moveTopLeft(g.topLeft() + delta);
    setGeometry(g);
    return;
  }
  // Resizing follows the dragged width (or height for a top or bottom edge
  // alone) and keeps 16 : 9; the edge opposite the dragged one stays.
  double width = g.width();
  if (dragEdges_ & Qt::RightEdge) width = g.width() + delta.x();
  if (dragEdges_ & Qt::LeftEdge) width = g.width() - delta.x();
  if (!(dragEdges_ & (Qt::LeftEdge | Qt::RightEdge))) {
    const double height = (dragEdges_ & Qt::BottomEdge) ? g.height() + delta.y() : g.height() - delta.y();
    width = height * 16.0 / 9.0;
  }
  const Size s = PreviewGeometry::constrainedDragSize(width);
  QRect r(g.topLeft(), QSize(int(std::lround(s.width)), int(std::lround(s.height))));
  if (dragEdges_ & Qt::LeftEdge) r.moveRight(g.right());
  if (dragEdges_ & Qt::TopEdge) r.moveBottom(g.bottom());
  setGeometry(r);
}

void CameraPreviewWindow::mouseReleaseEvent(QMouseEvent*) {
  if (!dragging_) return;
  dragging_ = false;
  saveFrameNow();
}

}  // namespace trovix
