#include "ScreenRecorder/main_window/Symbols.h"

#include <QFile>
#include <QHash>
#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>
#include <cmath>

namespace trovix {

namespace {
QString path(const QString& name) { return QStringLiteral(":/icons/") + name + QStringLiteral(".svg"); }

QByteArray source(const QString& name) {
  static QHash<QString, QByteArray> cache;
  auto it = cache.find(name);
  if (it != cache.end()) return *it;
  QFile f(path(name));
  QByteArray data = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  cache.insert(name, data);
  return data;
}

double strokeFor(Symbols::Weight w) {
  switch (w) {
    case Symbols::Weight::regular: return 1.8;
    case Symbols::Weight::medium: return 2.0;
    case Symbols::Weight::semibold: return 2.3;
    case Symbols::Weight::bold: return 2.6;
    case Symbols::Weight::black: return 3.2;
  }
  return 2.0;
}
}  // namespace

bool Symbols::exists(const QString& name) { return !source(name).isEmpty(); }

int Symbols::side(double points) { return int(std::lround(points * 1.2)); }

QPixmap Symbols::pixmap(const QString& name, double points, const QColor& colour, double dpr, Weight weight) {
  // Views draw their symbols on every paint: each look is rendered once.
  const QString key = QStringLiteral("trovix-symbol:%1:%2:%3:%4:%5")
                          .arg(name)
                          .arg(points)
                          .arg(colour.rgba(), 8, 16, QLatin1Char('0'))
                          .arg(dpr)
                          .arg(int(weight));
  QPixmap cached;
  if (QPixmapCache::find(key, &cached)) return cached;
  const QPixmap made = render(name, points, colour, dpr, weight);
  QPixmapCache::insert(key, made);
  return made;
}

QPixmap Symbols::render(const QString& name, double points, const QColor& colour, double dpr, Weight weight) {
  QByteArray svg = source(name);
  const int s = side(points);
  QPixmap pm(QSize(s, s) * dpr);
  pm.setDevicePixelRatio(dpr);
  pm.fill(Qt::transparent);
  if (svg.isEmpty()) return pm;
  svg.replace("stroke-width=\"2\"", QByteArray("stroke-width=\"") + QByteArray::number(strokeFor(weight)) + "\"");
  svg.replace("#000000", colour.name(QColor::HexRgb).toLatin1());
  QSvgRenderer r(svg);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setOpacity(colour.alphaF());
  r.render(&p, QRectF(0, 0, s, s));
  return pm;
}

QPixmap Symbols::logo(double height, double dpr) {
  const QString key = QStringLiteral("trovix-logo:%1:%2").arg(height).arg(dpr);
  QPixmap cached;
  if (QPixmapCache::find(key, &cached)) return cached;
  QSvgRenderer r(QStringLiteral(":/icons/trovix-logo.svg"));
  if (!r.isValid()) return {};
  const QSizeF def = r.defaultSize();
  const QSizeF size(height * def.width() / def.height(), height);
  QPixmap pm((size * dpr).toSize());
  pm.setDevicePixelRatio(dpr);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  r.render(&p, QRectF(QPointF(0, 0), size));
  p.end();
  QPixmapCache::insert(key, pm);
  return pm;
}

}  // namespace trovix
