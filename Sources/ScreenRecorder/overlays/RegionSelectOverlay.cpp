#include "ScreenRecorder/overlays/RegionSelectOverlay.h"

#include "ScreenRecorder/overlays/AreaGeometry.h"
#include "ScreenRecorder/overlays/CompositorWatch.h"
#include "ScreenRecorder/overlays/OverlayShape.h"
#include "ScreenRecorder/overlays/OverlayWindow.h"
#include "ScreenRecorder/overlays/RegionSelectView.h"

namespace trovix {

RegionSelectOverlay::RegionSelectOverlay() : pointerWatch_([this](QPoint pos) { updateGrabAt(pos); }) {}

RegionSelectOverlay::~RegionSelectOverlay() { dropWindow(); }

void RegionSelectOverlay::dropWindow() {
  pointerWatch_.stop();
  if (!window_) return;
  OverlayWindow::setPointerGrabbed(*window_, false);
  window_->hide();
  // The window may be inside its own event handler.
  window_->deleteLater();
  window_ = nullptr;
}

void RegionSelectOverlay::updateGrabAt(const QPoint& qtGlobal) {
  if (!window_ || window_->dimming) return;
  OverlayWindow::setPointerGrabbed(*window_, !OverlayWindow::floatingPanelAt(qtGlobal));
}

void RegionSelectOverlay::followCompositor(bool composited) {
  if (!window_) return;
  RegionSelectView& v = *window_;
  if (!OverlayShape::followCompositor(v, v.dimming, composited)) return;
  if (v.dimming) {
    pointerWatch_.stop();
    OverlayWindow::setPointerGrabbed(v, false);
  } else {
    pointerWatch_.start();
  }
}

RegionSelectView* RegionSelectOverlay::window() const { return window_.data(); }

bool RegionSelectOverlay::isOpen() const { return !window_.isNull(); }

void RegionSelectOverlay::begin(const Screen& screen, uint32_t displayID, AspectPreset aspect,
                                std::optional<QRectF> initial, const BarState& state, Completion completion) {
  dropWindow();
  onFinish_ = std::move(completion);
  auto* view = new RegionSelectView();
  OverlayWindow::prepare(*view, OverlayWindow::Role::selection);
  view->dimming = OverlayWindow::compositingActive();
  view->setScale(screen.backingScaleFactor);
  const QRect geometry = OverlayWindow::qtGeometry(screen);
  view->setGeometry(geometry);
  view->setBarState(state);
  view->setAspect(aspect);
  const double H = geometry.height();
  if (initial) view->setSelection(AreaGeometry::viewRect(*initial, H));

  std::weak_ptr<char> alive = life_;
  auto self = this;
  view->onCommit = [alive, self, displayID, H](const QRectF& r) {
    if (alive.lock()) self->finish(CaptureRegion{displayID, AreaGeometry::regionRect(r, H)});
  };
  view->onCancel = [alive, self] {
    if (alive.lock()) self->finish(std::nullopt);
  };
  view->onAspectChange = [alive, self](AspectPreset a) {
    if (alive.lock() && self->onAspectChange) self->onAspectChange(a);
  };
  view->onModeChange = [alive, self](CaptureModeChoice m) {
    if (!alive.lock()) return;
    self->finish(std::nullopt);
    if (alive.lock() && self->onModeChange) self->onModeChange(m);
  };
  view->onFrameRatePicked = [alive, self](int n) {
    if (alive.lock() && self->onFrameRatePicked) self->onFrameRatePicked(n);
  };
  view->onClicksToggled = [alive, self] {
    if (alive.lock() && self->onClicksToggled) self->onClicksToggled();
  };
  view->onClickColourRequested = [alive, self] {
    if (alive.lock() && self->onClickColourRequested) self->onClickColourRequested();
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
  if (!view->dimming) pointerWatch_.start();
}

void RegionSelectOverlay::refresh(const BarState& state) {
  if (window_) window_->setBarState(state);
}

void RegionSelectOverlay::close() { dropWindow(); }

void RegionSelectOverlay::finish(std::optional<CaptureRegion> region) {
  auto done = std::move(onFinish_);
  onFinish_ = nullptr;
  dropWindow();
  if (done) done(region);
}

}  // namespace trovix
