#include "ScreenRecorder/main_window/DesignTokens.h"

#include <QFontDatabase>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>
#include <algorithm>
#include <cmath>

#include "ScreenRecorder/main_window/Color.h"

namespace trovix {

namespace {
QColor hex(const char* code) { return Color(QString::fromLatin1(code)).qColor(); }
QColor white(double opacity) { return QColor::fromRgbF(1, 1, 1, float(opacity)); }
}  // namespace

QColor withOpacity(const QColor& c, double opacity) {
  QColor out = c;
  out.setAlphaF(float(c.alphaF() * opacity));
  return out;
}

#define TROVIX_TOKEN(name, expr)       \
  const QColor& DesignColor::name() {  \
    static const QColor value = expr;  \
    return value;                      \
  }
TROVIX_TOKEN(bg, hex("092e40"))
TROVIX_TOKEN(surface, hex("0c3a52"))
TROVIX_TOKEN(divider, white(0.38))
TROVIX_TOKEN(text, hex("f3f8fb"))
TROVIX_TOKEN(accent, hex("7fd5ff"))
TROVIX_TOKEN(accentHover, hex("5cc2f0"))
TROVIX_TOKEN(neutral100, hex("123f58"))
TROVIX_TOKEN(neutral500, white(0.45))
TROVIX_TOKEN(neutral700, hex("8fb4c7"))
TROVIX_TOKEN(neutral800, hex("dff0f9"))
TROVIX_TOKEN(meterGreen, hex("28c840"))
TROVIX_TOKEN(meterYellow, hex("febc2e"))
TROVIX_TOKEN(meterRed, hex("ff5f57"))
TROVIX_TOKEN(meterRedHover, hex("e5473f"))
TROVIX_TOKEN(sectionFill, white(1.0))
TROVIX_TOKEN(sectionText, hex("092e40"))
TROVIX_TOKEN(sectionDivider, withOpacity(hex("092e40"), 0.18))
TROVIX_TOKEN(sectionRowDivider, withOpacity(hex("092e40"), 0.12))
#undef TROVIX_TOKEN

namespace {
// The glow's stops: location, colour code, opacity.
struct Stop {
  double at;
  const char* code;
  double opacity;
};
constexpr Stop kGlow[] = {{0.0, "bfe6ff", 0.16}, {0.55, "7fd5ff", 0.07}, {1.0, "7fd5ff", 0.0}};
// The mask: opacity by height fraction.
constexpr double kMask[][2] = {{0.0, 1.0}, {0.7, 0.4}, {1.0, 0.0}};

double maskAt(double y) {
  y = std::clamp(y, 0.0, 1.0);
  for (int i = 1; i < 3; ++i) {
    if (y <= kMask[i][0]) {
      const double f = (y - kMask[i - 1][0]) / (kMask[i][0] - kMask[i - 1][0]);
      return kMask[i - 1][1] + f * (kMask[i][1] - kMask[i - 1][1]);
    }
  }
  return 0;
}
}  // namespace

QColor DesignColor::windowGlowAt(double unitX, double unitY, double width, double height) {
  // The ellipse's radius is 0.78 of each side, centred at (0.5, -0.06).
  const double dx = (unitX - 0.5) * width / (0.78 * width);
  const double dy = (unitY + 0.06) * height / (0.78 * height);
  const double r = std::min(1.0, std::sqrt(dx * dx + dy * dy));
  QColor c;
  for (int i = 1; i < 3; ++i) {
    if (r <= kGlow[i].at) {
      const double f = (r - kGlow[i - 1].at) / (kGlow[i].at - kGlow[i - 1].at);
      const QColor a = withOpacity(hex(kGlow[i - 1].code), kGlow[i - 1].opacity);
      const QColor b = withOpacity(hex(kGlow[i].code), kGlow[i].opacity);
      c = QColor::fromRgbF(float(a.redF() + f * (b.redF() - a.redF())), float(a.greenF() + f * (b.greenF() - a.greenF())),
                           float(a.blueF() + f * (b.blueF() - a.blueF())),
                           float(a.alphaF() + f * (b.alphaF() - a.alphaF())));
      break;
    }
  }
  return withOpacity(c, maskAt(unitY));
}

const QImage& DesignColor::windowGlowUnitLayer() {
  // Both the glow and its fade are smooth, so a stretched 256-pixel square
  // stays within a few steps of the gradients drawn at full size.
  static const QImage unit = [] {
    constexpr int kSide = 256;
    QImage square(kSide, kSide, QImage::Format_ARGB32_Premultiplied);
    square.fill(Qt::transparent);
    QPainter lp(&square);
    QRadialGradient glow(QPointF(0.5, -0.06), 0.78);
    glow.setCoordinateMode(QGradient::ObjectBoundingMode);
    for (const Stop& s : kGlow) glow.setColorAt(s.at, withOpacity(hex(s.code), s.opacity));
    lp.fillRect(QRectF(0, 0, kSide, kSide), glow);
    lp.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    QLinearGradient mask(QPointF(0, 0), QPointF(0, kSide));
    for (const auto& m : kMask) mask.setColorAt(m[0], white(m[1]));
    lp.fillRect(QRectF(0, 0, kSide, kSide), mask);
    lp.end();
    return square;
  }();
  return unit;
}

void DesignColor::paintWindowBackground(QPainter& p, const QRectF& bounds) {
  p.fillRect(bounds, bg());
  if (bounds.isEmpty()) return;
  p.save();
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.drawImage(bounds, windowGlowUnitLayer());
  p.restore();
}

QString AppFont::faceName(FontWeight weight) {
  switch (weight) {
    case FontWeight::bold:
    case FontWeight::heavy:
    case FontWeight::black: return QStringLiteral("HelveticaNeue-Bold");
    case FontWeight::medium:
    case FontWeight::semibold: return QStringLiteral("HelveticaNeue-Medium");
    default: return QStringLiteral("HelveticaNeue");
  }
}

void AppFont::loadBundledFonts() {
  static bool loaded = false;
  if (loaded) return;
  loaded = true;
  QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/NimbusSans-Regular.otf"));
  QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/NimbusSans-Bold.otf"));
}

QFont AppFont::helvetica(double points, FontWeight weight) {
  QFont f(QStringLiteral("Nimbus Sans"));
  // Points of the design are pixels at a device pixel ratio of 1.
  f.setPixelSize(std::max(1, int(std::lround(points))));
  const QString face = faceName(weight);
  if (face.endsWith(QLatin1String("-Bold"))) {
    f.setWeight(QFont::Bold);
  } else if (face.endsWith(QLatin1String("-Medium"))) {
    f.setWeight(QFont::Medium);
  } else {
    f.setWeight(QFont::Normal);
  }
  f.setHintingPreference(QFont::PreferNoHinting);
  f.setStyleStrategy(QFont::PreferAntialias);
  return f;
}

}  // namespace trovix
