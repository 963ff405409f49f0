#include "ScreenRecorder/core/capture_area/ClickHighlightControl.h"

#include <QPointer>

#include "Platform/capture/Platform.h"
#include "Platform/dispatch/MainThread.h"
#include "ScreenRecorder/core/manager/ScreenRecorderManager.h"
#include "ScreenRecorder/overlays/OverlayWindow.h"

namespace trovix {

ClickHighlightControl::ClickHighlightControl(std::shared_ptr<ClickSource> source) : source_(std::move(source)) {}

ClickHighlightControl::~ClickHighlightControl() { teardownClickHighlight(); }

QString ClickHighlightControl::accessibilitySentence() {
  return QStringLiteral(
      "Show mouse clicks needs Accessibility permission to detect clicks — grant it in your computer's "
      "accessibility settings, then switch Show clicks off and on again.");
}

std::optional<Screen> ClickHighlightControl::screenForEffectiveDisplay(const ScreenRecorderManager& r) {
  const auto display = r.effectiveDisplay();
  if (!display) return std::nullopt;
  return OverlayWindow::screenForDisplay(display->id);
}

void ClickHighlightControl::syncClickHighlight(ScreenRecorderManager& r) {
  const auto screen = r.showMouseClicks() && r.effectiveCaptureMode() != CaptureModeChoice::window
                          ? screenForEffectiveDisplay(r)
                          : std::nullopt;
  if (!screen) {
    teardownClickHighlight();
    return;
  }
  showClickHighlightWindow(screen->frame);
  installClickMonitorIfNeeded(r);
}

uint32_t ClickHighlightControl::showClickHighlightWindow(const Rect& screenFrame) {
  const QRect frame = OverlayWindow::qtGeometry(screenFrame);
  if (!clickHighlightWindow_) clickHighlightWindow_ = std::make_unique<ClickHighlightWindow>(frame);
  clickHighlightWindow_->setGeometry(frame);
  clickHighlightWindow_->orderFrontRegardless();
  return clickHighlightWindow_->windowNumber();
}

void ClickHighlightControl::installClickMonitorIfNeeded(ScreenRecorderManager& r) {
  if (clickMonitor_) return;
  if (!source_->isTrusted()) {
    r.setLastError(accessibilitySentence());
    return;
  }
  QPointer<ScreenRecorderManager> recorder(&r);
  std::weak_ptr<char> alive = life_;
  auto self = this;
  clickMonitor_ = source_->addMonitor([recorder, alive, self](const GlobalClick& click) {
    if (recorder && alive.lock()) self->handleClick(*recorder, click);
  });
}

void ClickHighlightControl::handleClick(ScreenRecorderManager& r, const GlobalClick& click) {
  if (!clickHighlightWindow_) return;
  const QPointF global = OverlayWindow::fromWindowSystemPixels(QPointF(click.position.x, click.position.y));
  // A click on one of our own windows is ours, not another application's.
  if (OverlayWindow::ownWindowTakesClickAt(global)) return;
  const QPointF point = global - QPointF(clickHighlightWindow_->geometry().topLeft());
  clickHighlightWindow_->rippleView->showRipple(point, r.clickRippleColor().qColor());
}

void ClickHighlightControl::teardownClickHighlight() {
  clickMonitor_.reset();
  if (clickHighlightWindow_) {
    clickHighlightWindow_->orderOut();
    clickHighlightWindow_.reset();
  }
}

void ClickHighlightControl::showMouseClicksChanged(ScreenRecorderManager& r) {
  if (!r.showMouseClicks() || source_->isTrusted()) return;
  r.setRegionGuideVisible(false);
  std::weak_ptr<ClickSource> source = source_;
  std::weak_ptr<char> alive = life_;
  MainThread::post([source, alive] {
    if (!alive.lock()) return;
    if (auto s = source.lock()) s->requestTrust();
  });
}

}  // namespace trovix
