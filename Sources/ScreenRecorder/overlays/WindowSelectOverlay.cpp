#include "ScreenRecorder/overlays/WindowSelectOverlay.h"

#include <QCursor>

#include "ScreenRecorder/overlays/CompositorWatch.h"
#include "ScreenRecorder/overlays/OverlayShape.h"
#include "ScreenRecorder/overlays/OverlayWindow.h"
#include "ScreenRecorder/overlays/PassThrough.h"
#include "ScreenRecorder/overlays/WindowPickView.h"

namespace trovix {

WindowSelectOverlay::WindowSelectOverlay() : pointerWatch_([this](QPoint pos) { updatePassThroughAt(pos); }) {}

WindowSelectOverlay::~WindowSelectOverlay() {
  pointerWatch_.stop();
  if (window_) delete window_.data();
}

WindowPickView* WindowSelectOverlay::window() const { return window_.data(); }
bool WindowSelectOverlay::isOpen() const { return !window_.isNull(); }

void WindowSelectOverlay::begin(const Screen& screen, const BarState& state, Completion completion) {
  dismiss();
  onFinish_ = std::move(completion);
  auto* view = new WindowPickView();
  OverlayWindow::prepare(*view, OverlayWindow::Role::selection);
  view->dimming = OverlayWindow::compositingActive();
  view->setGeometry(OverlayWindow::qtGeometry(screen));
  view->screenOrigin = QPointF(screen.frame.x, screen.frame.y);
  view->barState = state;

  std::weak_ptr<char> alive = life_;
  auto self = this;
  view->onPick = [alive, self](const PickableWindow& w) {
    if (alive.lock()) self->finish(w);
  };
  view->onCancel = [alive, self] {
    if (alive.lock()) self->finish(std::nullopt);
  };
  view->onModeChange = [alive, self](CaptureModeChoice m) {
    if (!alive.lock()) return;
    self->finish(std::nullopt);
    if (alive.lock() && self->onModeChange) self->onModeChange(m);
  };
  view->onFrameRatePicked = [alive, self](int n) {
    if (alive.lock() && self->onFrameRatePicked) self->onFrameRatePicked(n);
  };
  auto follow = [alive, self, view](bool composited) {
    if (alive.lock() && self->window_ == view) self->followCompositor(composited);
  };
  QObject::connect(&CompositorWatch::shared(), &CompositorWatch::changed, view, follow);
  window_ = view;
  view->show();
  view->raise();
  OverlayWindow::keepBelowFloatingPanels(*view);
  view->activateWindow();
  view->setFocus(Qt::OtherFocusReason);
  pointerWatch_.start();
}

void WindowSelectOverlay::followCompositor(bool composited) {
  if (!window_) return;
  WindowPickView& v = *window_;
  if (!OverlayShape::followCompositor(v, v.dimming, composited)) return;
  if (v.dimming) OverlayWindow::setPointerGrabbed(v, false);
  updatePassThroughAt(QCursor::pos());
}

void WindowSelectOverlay::setWindows(std::vector<PickableWindow> windows) {
  if (window_) window_->setWindows(std::move(windows));
}

void WindowSelectOverlay::refresh(const BarState& state) {
  if (!window_) return;
  window_->barState = state;
  window_->update();
}

void WindowSelectOverlay::dismiss() {
  pointerWatch_.stop();
  if (window_) {
    OverlayWindow::setPointerGrabbed(*window_, false);
    window_->hide();
    window_->deleteLater();
    window_ = nullptr;
  }
}

void WindowSelectOverlay::finish(std::optional<PickableWindow> w) {
  auto done = std::move(onFinish_);
  onFinish_ = nullptr;
  dismiss();
  if (done) done(w);
}

void WindowSelectOverlay::updatePassThroughAt(const QPoint& qtGlobal) {
  if (!window_) return;
  WindowPickView& v = *window_;
  const QPointF local = qtGlobal - v.geometry().topLeft();
  const QPointF p(local.x(), v.height() - local.y());
  const bool take = PassThrough::pickerTakesMouse(v.overBar(p), OverlayWindow::ownWindowAt(qtGlobal, &v, true));
  OverlayWindow::setTransparentForInput(v, !take);
  // Shaped to what it draws (no compositor), the picker takes the clicks on
  // the windows around by grabbing the pointer; the floating panels keep
  // theirs.
  if (!v.dimming) OverlayWindow::setPointerGrabbed(v, take && !OverlayWindow::floatingPanelAt(qtGlobal));
  // A window that lets the pointer through gets no move events: the hover
  // follows the watch too.
  v.pointerMoved(p);
}

}  // namespace trovix
