#include "ScreenRecorder/overlays/PickableWindow.h"

#include <algorithm>

namespace trovix {

QString PickableWindow::label() const {
  if (title.isEmpty()) return appName;
  return appName + QStringLiteral(" \u2014 ") + title;
}

std::vector<PickableWindow> pickableWindows(const std::vector<ShareableWindow>& windows, int32_t ownProcessID,
                                            const std::vector<uint32_t>& ownWindowIDs, double top) {
  std::vector<PickableWindow> out;
  for (const auto& w : windows) {
    if (w.windowLayer != 0) continue;
    if (w.owningApplication && w.owningApplication->processID == ownProcessID) continue;
    if (std::find(ownWindowIDs.begin(), ownWindowIDs.end(), w.windowID) != ownWindowIDs.end()) continue;
    if (!(w.frame.width > 40) || !(w.frame.height > 40)) continue;
    PickableWindow p;
    p.id = w.windowID;
    const std::string name = w.owningApplication ? w.owningApplication->applicationName : std::string();
    p.appName = name.empty() ? QStringLiteral("Application") : QString::fromStdString(name);
    p.title = QString::fromStdString(w.title);
    p.frame = QRectF(w.frame.x, top - (w.frame.y + w.frame.height), w.frame.width, w.frame.height);
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace trovix
