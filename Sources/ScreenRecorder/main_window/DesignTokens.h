#pragma once
#include <QColor>
#include <QFont>
#include <QImage>
#include <QSize>
#include <QRectF>
#include <QString>

class QPainter;

namespace trovix {

// The palette every view draws with. Each colour is built once, on first use.
struct DesignColor {
  static const QColor& bg();
  static const QColor& surface();
  static const QColor& divider();
  static const QColor& text();
  static const QColor& accent();
  static const QColor& accentHover();
  static const QColor& neutral100();
  static const QColor& neutral500();
  static const QColor& neutral700();
  static const QColor& neutral800();
  static const QColor& meterGreen();
  static const QColor& meterYellow();
  static const QColor& meterRed();
  static const QColor& meterRedHover();
  static const QColor& sectionFill();
  static const QColor& sectionText();
  static const QColor& sectionDivider();
  static const QColor& sectionRowDivider();

  // The main window's backdrop: `bg` with a soft glow from above the top edge
  // (an elliptical gradient fading out towards the bottom).
  static void paintWindowBackground(QPainter& p, const QRectF& bounds);
  // The glow of that backdrop over the unit square, made once: the glow and
  // its fade are both fixed in the window's unit square, so painting
  // stretches this one picture over the bounds, only where a repaint needs
  // it, whatever size the window has (it grows and shrinks in steps as a
  // take starts and stops).
  static const QImage& windowGlowUnitLayer();
  // The glow's colour (premultiplied over nothing) at a unit point of the
  // bounds; used by the painter and by tests.
  static QColor windowGlowAt(double unitX, double unitY, double width, double height);
};

// A colour at an opacity (the token's own alpha multiplied).
QColor withOpacity(const QColor& c, double opacity);

// The three text faces, as the font weights choose them.
enum class FontWeight { ultraLight, thin, light, regular, medium, semibold, bold, heavy, black };

struct AppFont {
  // The face name a weight selects: "HelveticaNeue-Bold" for bold, heavy and
  // black; "HelveticaNeue-Medium" for medium and semibold; "HelveticaNeue"
  // otherwise.
  static QString faceName(FontWeight weight);
  // The font of that face at `points`. Helvetica Neue is not on Linux: the
  // faces map to the bundled Nimbus Sans (metric-compatible), regular and
  // bold; the medium face is Nimbus Sans at medium weight.
  static QFont helvetica(double points, FontWeight weight);
  // Registers the bundled faces with the application's font database. Safe to
  // call more than once; needs a QGuiApplication.
  static void loadBundledFonts();
};

}  // namespace trovix
