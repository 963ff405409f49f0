#pragma once
#include <QColor>
#include <QString>

namespace trovix {

// An opaque-or-not sRGB colour with the two colour-code conversions every view
// and the stored click-ripple colour use.
class Color {
 public:
  Color() = default;
  Color(double red, double green, double blue, double opacity = 1.0)
      : red_(red), green_(green), blue_(blue), opacity_(opacity) {}
  // From a toolkit colour (e.g. the colour dialog's); an invalid one is kept as
  // "not convertible to RGB".
  explicit Color(const QColor& c);
  // From a hexadecimal code: "#" stripped at either end, the rest read as a
  // hexadecimal number up to the first non-digit (leading white space skipped;
  // nothing readable is 0); red, green and blue from bits 16-23, 8-15 and 0-7.
  // Always opaque; never fails.
  explicit Color(const QString& hex);
  static Color fromHex(const QString& hex) { return Color(hex); }

  // Six lower-case hexadecimal digits of red, green and blue (no "#", no
  // opacity). A colour that cannot be read as RGB gives plain yellow's code.
  QString toHex() const;

  QColor qColor() const;
  double red() const { return red_; }
  double green() const { return green_; }
  double blue() const { return blue_; }
  double opacity() const { return opacity_; }
  bool isRGB() const { return rgb_; }

  friend bool operator==(const Color&, const Color&) = default;

 private:
  // sRGB components in 0...1.
  double red_ = 0, green_ = 0, blue_ = 0, opacity_ = 1;
  bool rgb_ = true;
};

}  // namespace trovix
