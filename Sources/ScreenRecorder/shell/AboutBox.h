#pragma once
#include <QString>

class QWidget;

namespace trovix {

// The "About Trovix" box: name and version from the build, and one line of
// credits pointing at the acknowledgements.
namespace AboutBox {

QString credits();
// Shows the box in front of every other window of the application.
void show(QWidget* parent = nullptr);

}  // namespace AboutBox
}  // namespace trovix
