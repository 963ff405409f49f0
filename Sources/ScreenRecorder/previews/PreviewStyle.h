#pragma once
#include <QColor>
#include <QFont>

namespace trovix {

// The few palette colours and the text font of the camera previews. They are
// the application's design tokens (background, accent, meter red) repeated
// here until the previews read the main window's token set.
struct PreviewStyle {
  static QColor bg() { return QColor(0x09, 0x2e, 0x40); }
  static QColor accent() { return QColor(0x7f, 0xd5, 0xff); }
  static QColor meterRed() { return QColor(0xff, 0x5f, 0x57); }
  static QColor white(double opacity) { return QColor::fromRgbF(1, 1, 1, float(opacity)); }
  static QColor black(double opacity) { return QColor::fromRgbF(0, 0, 0, float(opacity)); }
  // Helvetica, or its metric twin where Helvetica is not installed.
  static QFont helvetica(double points, QFont::Weight weight) {
    QFont f(QStringLiteral("Helvetica"));
    f.setFamilies({QStringLiteral("Helvetica"), QStringLiteral("Nimbus Sans"), QStringLiteral("Nimbus Sans L"),
                   QStringLiteral("Liberation Sans")});
    f.setPointSizeF(points);
    f.setWeight(weight);
    return f;
  }
};

}  // namespace trovix
