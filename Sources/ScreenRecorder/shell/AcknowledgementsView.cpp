#include "ScreenRecorder/shell/AcknowledgementsView.h"

#include <QFontDatabase>
#include <QTextBrowser>
#include <QTextCursor>

#include "ScreenRecorder/shell/Acknowledgements.h"

namespace trovix {

AcknowledgementsView::AcknowledgementsView(QWidget* parent)
    : AcknowledgementsView(Acknowledgements::load(), Look{}, parent) {}

AcknowledgementsView::AcknowledgementsView(std::optional<QString> contents, Look look, QWidget* parent)
    : QScrollArea(parent) {
  setWindowTitle(QStringLiteral("Acknowledgements"));
  setMinimumSize(kMinimumWidth, kMinimumHeight);
  resize(kDefaultWidth, kDefaultHeight);
  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

  browser_ = new QTextBrowser();
  browser_->setFrameShape(QFrame::NoFrame);
  browser_->setOpenLinks(false);
  browser_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  browser_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  browser_->document()->setDocumentMargin(28);
  QPalette palette = browser_->palette();
  palette.setColor(QPalette::Base, look.background);
  palette.setColor(QPalette::Window, look.background);
  palette.setColor(QPalette::Text, look.text);
  browser_->setPalette(palette);
  setPalette(palette);
  setAutoFillBackground(true);

  QTextCursor cursor(browser_->document());
  if (!contents) {
    cursor.insertText(Acknowledgements::missingText());
  } else {
    QTextCharFormat heading;
    QFont headingFont = look.headingFamily.isEmpty() ? font() : QFont(look.headingFamily);
    headingFont.setPointSizeF(15);
    headingFont.setWeight(QFont::DemiBold);
    heading.setFont(headingFont);
    heading.setForeground(look.text);
    QTextCharFormat body;
    QFont bodyFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    bodyFont.setPointSizeF(11);
    body.setFont(bodyFont);
    QColor bodyColor = look.text;
    bodyColor.setAlphaF(0.72f);
    body.setForeground(bodyColor);
    for (const auto& line : Acknowledgements::parse(*contents)) {
      cursor.insertText(line.text + QLatin1Char('\n'), line.heading ? heading : body);
    }
  }
  browser_->moveCursor(QTextCursor::Start);
  setWidget(browser_);
}

const QTextDocument* AcknowledgementsView::document() const { return browser_->document(); }

}  // namespace trovix
