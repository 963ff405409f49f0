#pragma once
#include <QPointF>
#include <QRectF>
#include <optional>

namespace trovix {

// Whether an overlay that lets clicks through takes the mouse at the pointer.
namespace PassThrough {

// What the guide can be pressed on near the pointer.
struct GuideParts {
  bool recording = false;
  bool editable = false;
  QRectF hole;                     // view coordinates
  QRectF barContainer;             // empty when there is no bar
  std::optional<QRectF> menuPanel; // when a menu is open
};

// The pointer lies within `slop` of the bar, the open menu (both only when not
// recording) or, when the area is editable, the area.
bool isNearEdge(const QPointF& p, double slop, const GuideParts& parts);

struct GuideFacts {
  bool locked = false;          // recording or not composing
  bool dragging = false;        // a gesture on the area is in progress
  bool appActive = false;       // this application has the focus
  bool overOwnWindow = false;   // over one of the application's own windows (not an overlay)
  bool nearEdge = false;        // isNearEdge(p, 26)
};

// true: take the mouse; false: let it through; nothing: leave as it is
// (locked guides keep ignoring it, and nothing changes mid-drag).
std::optional<bool> guideTakesMouse(const GuideFacts& facts);

// The picker takes the mouse over its bar or open menu, and elsewhere unless
// the pointer is over one of the application's own (non-panel) windows.
bool pickerTakesMouse(bool overBarOrMenu, bool overOwnWindow);

}  // namespace PassThrough

}  // namespace trovix
