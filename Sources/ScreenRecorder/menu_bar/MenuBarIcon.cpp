#include "ScreenRecorder/menu_bar/MenuBarIcon.h"

#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace trovix {

QString MenuBarIcon::resource(bool recording) {
  return recording ? QStringLiteral(":/tray/tray-recording.svg") : QStringLiteral(":/tray/tray-idle.svg");
}

QImage MenuBarIcon::image(bool recording, int side) {
  QImage img(side, side, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  QSvgRenderer renderer(resource(recording));
  if (!renderer.isValid()) return img;
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  renderer.render(&p, QRectF(0, 0, side, side));
  return img;
}

QIcon MenuBarIcon::forState(bool recording) {
  QIcon icon;
  // Tray hosts ask for anything from 16 to 64 pixels; give them crisp sizes.
  for (int side : {16, 22, 24, 32, 48, 64}) icon.addPixmap(QPixmap::fromImage(image(recording, side)));
  return icon;
}

}  // namespace trovix
