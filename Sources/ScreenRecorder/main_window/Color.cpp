#include "ScreenRecorder/main_window/Color.h"

#include <cmath>
#include <cstdint>

namespace trovix {

namespace {

int hexDigit(QChar c) {
  const char16_t u = c.unicode();
  if (u >= '0' && u <= '9') return u - '0';
  if (u >= 'a' && u <= 'f') return u - 'a' + 10;
  if (u >= 'A' && u <= 'F') return u - 'A' + 10;
  return -1;
}

// The number a string scanner reads as unsigned 64-bit hexadecimal: leading
// white space skipped, an optional "0x" prefix, digits up to the first
// non-digit; 0 when nothing can be read. Only the low 24 bits matter to the
// caller, so overflow simply wraps.
uint64_t scanHex(const QString& s) {
  qsizetype i = 0;
  while (i < s.size() && s.at(i).isSpace()) ++i;
  if (i + 2 < s.size() && s.at(i) == u'0' && (s.at(i + 1) == u'x' || s.at(i + 1) == u'X') &&
      hexDigit(s.at(i + 2)) >= 0) {
    i += 2;
  }
  uint64_t v = 0;
  for (; i < s.size(); ++i) {
    const int d = hexDigit(s.at(i));
    if (d < 0) break;
    v = (v << 4) | uint64_t(d);
  }
  return v;
}

}  // namespace

Color::Color(const QString& hex) {
  qsizetype begin = 0;
  qsizetype end = hex.size();
  while (begin < end && hex.at(begin) == u'#') ++begin;
  while (end > begin && hex.at(end - 1) == u'#') --end;
  const uint64_t v = scanHex(hex.mid(begin, end - begin));
  const int r = int((v >> 16) & 0xff);
  const int g = int((v >> 8) & 0xff);
  const int b = int(v & 0xff);
  red_ = r / 255.0;
  green_ = g / 255.0;
  blue_ = b / 255.0;
  opacity_ = 1.0;
}

Color::Color(const QColor& c) {
  const QColor rgb = c.isValid() ? c.toRgb() : QColor();
  if (!rgb.isValid()) {
    rgb_ = false;
    return;
  }
  red_ = rgb.redF();
  green_ = rgb.greenF();
  blue_ = rgb.blueF();
  opacity_ = rgb.alphaF();
}

QColor Color::qColor() const {
  if (!rgb_) return QColor(Qt::yellow);
  return QColor::fromRgbF(float(red_), float(green_), float(blue_), float(opacity_));
}

QString Color::toHex() const {
  if (!rgb_) return QStringLiteral("ffff00");
  auto channel = [](double f) {
    const double v = std::round(f * 255.0);
    return int(std::isfinite(v) ? (v < 0 ? 0 : v > 255 ? 255 : v) : 0);
  };
  return QString::asprintf("%02x%02x%02x", channel(red_), channel(green_), channel(blue_));
}

}  // namespace trovix
