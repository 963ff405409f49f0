#pragma once
#include <QIcon>
#include <QImage>
#include <QString>

namespace trovix {

// The tray icon, which tells whether a take runs: a grey ring with a dot while
// idle, a red disk while recording. Both are our own SVG drawings.
struct MenuBarIcon {
  // The resource path of the drawing for that state.
  static QString resource(bool recording);
  // The icon for that state, rendered at the usual tray sizes.
  static QIcon forState(bool recording);
  // The drawing at `side` × `side` pixels on a transparent background.
  static QImage image(bool recording, int side);
};

}  // namespace trovix
