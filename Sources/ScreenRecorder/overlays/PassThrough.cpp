#include "ScreenRecorder/overlays/PassThrough.h"

#include "ScreenRecorder/overlays/UpGeometry.h"

namespace trovix::PassThrough {

bool isNearEdge(const QPointF& p, double slop, const GuideParts& parts) {
  if (!parts.recording) {
    if (!parts.barContainer.isEmpty() && up::contains(up::grown(parts.barContainer, slop), p)) return true;
    if (parts.menuPanel && up::contains(up::grown(*parts.menuPanel, slop), p)) return true;
  }
  return parts.editable && up::contains(up::grown(parts.hole, slop), p);
}

std::optional<bool> guideTakesMouse(const GuideFacts& f) {
  if (f.locked || f.dragging) return std::nullopt;
  if (f.appActive && !f.overOwnWindow) return true;
  return f.nearEdge;
}

bool pickerTakesMouse(bool overBarOrMenu, bool overOwnWindow) { return overBarOrMenu || !overOwnWindow; }

}  // namespace trovix::PassThrough
