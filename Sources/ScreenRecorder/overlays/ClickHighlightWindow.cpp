#include "ScreenRecorder/overlays/ClickHighlightWindow.h"

#include "ScreenRecorder/overlays/OverlayWindow.h"

namespace trovix {

ClickHighlightWindow::ClickHighlightWindow(const QRect& screenFrame) : rippleView(new ClickRippleView(this)) {
  OverlayWindow::prepare(*this, OverlayWindow::Role::guide);
  setWindowTitle(QStringLiteral("Click highlight"));
  setGeometry(screenFrame);
  rippleView->setGeometry(0, 0, screenFrame.width(), screenFrame.height());
}

void ClickHighlightWindow::resizeEvent(QResizeEvent*) { rippleView->setGeometry(rect()); }

void ClickHighlightWindow::orderFrontRegardless() {
  show();
  raise();
  OverlayWindow::syncWithWindowSystem();
}

uint32_t ClickHighlightWindow::windowNumber() { return uint32_t(winId()); }

}  // namespace trovix
