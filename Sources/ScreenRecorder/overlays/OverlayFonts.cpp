#include "ScreenRecorder/overlays/OverlayFonts.h"

#include <QGuiApplication>
#include <QScreen>

namespace trovix {

QFont overlayFont(QFont font, double size) {
  double dpi = 96;
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    if (QScreen* screen = app->primaryScreen()) dpi = screen->logicalDotsPerInch();
  }
  font.setPointSizeF(size * 72.0 / dpi);
  return font;
}

}  // namespace trovix
