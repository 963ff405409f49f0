#pragma once
#include <QFont>

namespace trovix {

// Overlay text sizes are given in points of the overlay's geometry (one point
// per logical pixel); Qt's point sizes follow the screen's dots per inch.
QFont overlayFont(QFont font, double size);

}  // namespace trovix
