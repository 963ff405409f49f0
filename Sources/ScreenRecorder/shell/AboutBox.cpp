#include "ScreenRecorder/shell/AboutBox.h"

#include <QApplication>
#include <QMessageBox>

#include "ScreenRecorder/shell/BuildFacts.h"

namespace trovix::AboutBox {

QString credits() {
  return QStringLiteral(
      "Trovix includes Qt, FFmpeg and other open-source libraries, each used under its license. "
      "The full text is in Trovix → Acknowledgements.");
}

void show(QWidget* parent) {
  const auto& facts = BuildFacts::current();
  auto* box = new QMessageBox(parent);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowTitle(QStringLiteral("About Trovix"));
  box->setIconPixmap(QApplication::windowIcon().pixmap(64, 64));
  box->setText(QStringLiteral("<b>Trovix</b><br>Version ") + facts.buildString().toHtmlEscaped());
  box->setInformativeText(QStringLiteral("<span style=\"font-size: 11pt;\">") + credits().toHtmlEscaped() +
                          QStringLiteral("</span>"));
  box->setStandardButtons(QMessageBox::Ok);
  box->show();
  box->raise();
  box->activateWindow();
}

}  // namespace trovix::AboutBox
