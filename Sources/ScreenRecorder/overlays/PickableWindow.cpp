#include "ScreenRecorder/overlays/PickableWindow.h"

namespace trovix {

QString PickableWindow::label() const {
  if (title.isEmpty()) return appName;
  return appName + QStringLiteral(" \u2014 ") + title;
}

std::vector<PickableWindow> pickableWindows(const std::vector<ShareableWindow>& windows, int32_t ownProcessID,
                                            double top) {
  std::vector<PickableWindow> out;
  for (const auto& w : windows) {
    if (w.windowLayer != 0) continue;
    if (!w.owningApplication || w.owningApplication->processID == ownProcessID) continue;
    if (!(w.frame.width > 40) || !(w.frame.height > 40)) continue;
    PickableWindow p;
    p.id = w.windowID;
    p.appName = w.owningApplication->applicationName.empty()
                    ? QStringLiteral("Application")
                    : QString::fromStdString(w.owningApplication->applicationName);
    p.title = QString::fromStdString(w.title);
    p.frame = QRectF(w.frame.x, top - (w.frame.y + w.frame.height), w.frame.width, w.frame.height);
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace trovix
