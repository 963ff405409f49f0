#include "ScreenRecorder/overlays/RegionGuideOverlay.h"

#include <QCursor>

#include "ScreenRecorder/overlays/AreaGeometry.h"
#include "ScreenRecorder/overlays/CompositorWatch.h"
#include "ScreenRecorder/overlays/GuideView.h"
#include "ScreenRecorder/overlays/OverlayShape.h"
#include "ScreenRecorder/overlays/OverlayWindow.h"
#include "ScreenRecorder/overlays/PassThrough.h"

namespace trovix {

RegionGuideOverlay::RegionGuideOverlay() : pointerWatch_([this](QPoint pos) { updateInteractivityAt(pos); }) {}

RegionGuideOverlay::~RegionGuideOverlay() {
  pointerWatch_.stop();
  if (window_) delete window_.data();
  if (spare_) delete spare_.data();
}

GuideView* RegionGuideOverlay::view() const { return window_.data(); }

void RegionGuideOverlay::wire(GuideView& v) {
  std::weak_ptr<char> alive = life_;
  auto self = this;
  v.onChange = [alive, self](const QRectF& r) {
    if (!alive.lock() || !self->currentScreen_ || !self->onRegionChanged) return;
    self->onRegionChanged(AreaGeometry::regionRect(r, self->currentScreen_->frame.height));
  };
  v.onAspectPicked = [alive, self](AspectPreset a) {
    if (alive.lock() && self->onAspectPicked) self->onAspectPicked(a);
  };
  v.onModePicked = [alive, self](CaptureModeChoice m) {
    if (alive.lock() && self->onModePicked) self->onModePicked(m);
  };
  v.onDone = [alive, self] {
    if (alive.lock() && self->onDone) self->onDone();
  };
  v.onFrameRatePicked = [alive, self](int n) {
    if (alive.lock() && self->onFrameRatePicked) self->onFrameRatePicked(n);
  };
  v.onClicksToggled = [alive, self] {
    if (alive.lock() && self->onClicksToggled) self->onClicksToggled();
  };
  v.onClickColourRequested = [alive, self] {
    if (alive.lock() && self->onClickColourRequested) self->onClickColourRequested();
  };
  // A kept window is brought in line when it is shown again.
  auto follow = [alive, self, view = &v](bool composited) {
    if (alive.lock() && self->window_ == view) self->followCompositor(composited);
  };
  QObject::connect(&CompositorWatch::shared(), &CompositorWatch::changed, &v, follow);
}

void RegionGuideOverlay::followCompositor(bool composited) {
  if (!window_) return;
  GuideView& v = *window_;
  if (!OverlayShape::followCompositor(v, v.dimming, composited)) return;
  // Only a shaped guide grabs the pointer; whether the guide takes the mouse
  // where the pointer is now is decided again by the new rules.
  if (v.dimming) OverlayWindow::setPointerGrabbed(v, false);
  if (!locked_) updateInteractivityAt(QCursor::pos());
}

void RegionGuideOverlay::update(const std::optional<CaptureRegion>& region, const QString& label, bool recording,
                                bool composing, std::optional<double> ratio, const BarState& state) {
  if (!region) return hide();
  const auto screen = OverlayWindow::screenForDisplay(region->displayID);
  if (!screen) return hide();
  const QRect geometry = OverlayWindow::qtGeometry(*screen);
  const double H = screen->frame.height;
  const QRectF newHole = AreaGeometry::viewRect(region->rect, H);

  bool created = false;
  if (!window_) {
    GuideView* v = spare_.data();
    if (v) {
      // The kept window, as a new one: nothing of the last showing carries over.
      spare_ = nullptr;
      v->hole = QRectF();
      v->lastCommitted = QRectF();
      v->grab = {};
      v->isDragging = false;
      v->openMenu.reset();
      OverlayWindow::setTransparentForInput(*v, true);
    } else {
      v = new GuideView();
      OverlayWindow::prepare(*v, OverlayWindow::Role::guide);
      v->setGeometry(geometry);
      wire(*v);
    }
    OverlayShape::followCompositor(*v, v->dimming, OverlayWindow::compositingActive());
    window_ = v;
    created = true;
  }
  GuideView& v = *window_;
  const bool unchanged = v.hole == newHole && v.label == label && v.recording == recording &&
                         v.composing == composing && v.barState == state;
  v.label = label;
  v.recording = recording;
  v.composing = composing;
  v.ratio = ratio;
  v.barState = state;
  v.editable = state.mode == CaptureModeChoice::region;
  if (v.hole.width() >= 8 && v.hole.height() >= 8 && !v.isDragging) v.lastCommitted = v.hole;
  v.hole = newHole;
  if (v.geometry() != geometry) v.setGeometry(geometry);
  if (!unchanged || created) {
    // A guide about to be shown is painted whole when it appears.
    if (v.isVisible()) v.QWidget::update();
    v.rebuildCursorRects();
  }
  if (!v.isVisible()) {
    v.show();
    OverlayWindow::keepBelowFloatingPanels(v);
  }
  currentScreen_ = screen;
  locked_ = recording || !composing;
  if (locked_) {
    OverlayWindow::setTransparentForInput(v, true);
    OverlayWindow::setPointerGrabbed(v, false);
  }
  watchPointer(!locked_);
}

void RegionGuideOverlay::showBarOnly(std::optional<uint32_t> displayID, const BarState& state) {
  if (!displayID || !OverlayWindow::screenForDisplay(*displayID)) return hide();
  update(CaptureRegion{*displayID, QRectF()}, QString(), false, true, std::nullopt, state);
}

void RegionGuideOverlay::hide() {
  watchPointer(false);
  if (window_) {
    OverlayWindow::setPointerGrabbed(*window_, false);
    window_->hide();
    if (spare_) spare_->deleteLater();
    spare_ = window_;
    window_ = nullptr;
  }
  currentScreen_.reset();
}

void RegionGuideOverlay::watchPointer(bool on) {
  if (on && !pointerWatch_.isActive()) {
    pointerWatch_.start();
  } else if (!on) {
    pointerWatch_.stop();
  }
}

void RegionGuideOverlay::updateInteractivityAt(const QPoint& qtGlobal) {
  if (!window_ || !currentScreen_) return;
  GuideView& v = *window_;
  PassThrough::GuideFacts facts;
  facts.locked = locked_;
  facts.dragging = v.isDragging;
  // Shaped to what it draws (no compositor), the guide leaves the rest of the
  // display to the desktop: it takes the mouse only near its frame and bar,
  // grabbing the pointer there so that the margin around them counts too.
  const bool shaped = !v.dimming;
  facts.appActive = !shaped && OverlayWindow::applicationActive();
  facts.overOwnWindow = OverlayWindow::ownWindowAt(qtGlobal, &v, false);
  const QRect geometry = OverlayWindow::qtGeometry(*currentScreen_);
  const QPointF local = qtGlobal - geometry.topLeft();
  const QPointF p(local.x(), geometry.height() - local.y());
  facts.nearEdge = PassThrough::isNearEdge(p, 26, v.parts());
  if (auto take = PassThrough::guideTakesMouse(facts)) {
    OverlayWindow::setTransparentForInput(v, !*take);
    if (shaped) OverlayWindow::setPointerGrabbed(v, *take && !OverlayWindow::floatingPanelAt(qtGlobal));
  }
}

}  // namespace trovix
