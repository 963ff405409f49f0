#pragma once
#include <QColor>
#include <QPixmap>
#include <QString>

namespace trovix {

// Our own symbol images, by the names the views ask for ("folder", "mic",
// "xmark" …), drawn from the bundled SVGs in one colour. A symbol "in the
// system font at N points" is a square of N × 1.2 points; heavier weights
// draw thicker strokes. Each look is rendered once and then kept in the
// application's pixmap cache.
struct Symbols {
  enum class Weight { regular, medium, semibold, bold, black };
  static bool exists(const QString& name);
  static QPixmap pixmap(const QString& name, double points, const QColor& colour, double devicePixelRatio,
                        Weight weight = Weight::regular);
  // Side of the square a symbol at `points` occupies.
  static int side(double points);
  // The logo, `height` points high, at the given ratio; null when missing.
  static QPixmap logo(double height, double devicePixelRatio);

 private:
  static QPixmap render(const QString& name, double points, const QColor& colour, double devicePixelRatio,
                        Weight weight);
};

}  // namespace trovix
