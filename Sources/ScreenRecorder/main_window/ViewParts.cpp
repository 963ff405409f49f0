#include "ScreenRecorder/main_window/ViewParts.h"

#include <QPainter>
#include <QPainterPath>

namespace trovix {

TextLabel* ViewParts::text(QWidget* parent, const QString& t, double size, FontWeight weight, const QColor& colour) {
  return new TextLabel(t, AppFont::helvetica(size, weight), colour, parent);
}

QHBoxLayout* ViewParts::row(QWidget* w, int spacing, const QMargins& margins) {
  auto* l = new QHBoxLayout(w);
  l->setSpacing(spacing);
  l->setContentsMargins(margins);
  return l;
}

QVBoxLayout* ViewParts::column(QWidget* w, int spacing, const QMargins& margins) {
  auto* l = new QVBoxLayout(w);
  l->setSpacing(spacing);
  l->setContentsMargins(margins);
  return l;
}

PlainButton* ViewParts::closeButton(QWidget* parent, const QString& tooltip) {
  PlainButton::Look look;
  look.symbol = QStringLiteral("xmark");
  look.symbolPoints = 9;
  look.symbolWeight = 2;
  look.colour = withOpacity(DesignColor::text(), 0.5);
  look.padding = QMargins(3, 3, 3, 3);
  auto* b = new PlainButton(look, parent);
  b->setToolTip(tooltip);
  return b;
}

PlainButton* ViewParts::addLink(QWidget* parent, const QString& text) {
  PlainButton::Look look;
  look.symbol = QStringLiteral("plus");
  look.symbolPoints = 11;
  look.symbolWeight = 3;
  look.text = text;
  look.font = AppFont::helvetica(12, FontWeight::bold);
  look.colour = DesignColor::accent();
  return new PlainButton(look, parent);
}

PlainButton* ViewParts::pill(QWidget* parent, const QString& symbol, const QString& text) {
  PlainButton::Look look;
  look.symbol = symbol;
  look.symbolPoints = 11;
  look.symbolWeight = 1;
  look.text = text;
  look.font = AppFont::helvetica(12, FontWeight::medium);
  look.colour = DesignColor::sectionText();
  look.padding = QMargins(12, 5, 12, 5);
  look.outlined = true;
  return new PlainButton(look, parent);
}

PlainButton* ViewParts::removeButton(QWidget* parent) {
  PlainButton::Look look;
  look.symbol = QStringLiteral("xmark");
  look.symbolPoints = 12;
  look.symbolWeight = 2;
  look.colour = withOpacity(DesignColor::sectionText(), 0.4);
  return new PlainButton(look, parent);
}

QWidget* ViewParts::dot(QWidget* parent, int diameter, const QColor& colour) { return new Dot(diameter, colour, parent); }

NoticeFrame::NoticeFrame(int columnSpacing, QWidget* parent) : QWidget(parent) {
  row_ = ViewParts::row(this, 8, QMargins(10, 10, 10, 10));
  row_->setAlignment(Qt::AlignTop);
  column_ = new QVBoxLayout();
  column_->setSpacing(columnSpacing);
  column_->setContentsMargins(0, 0, 0, 0);
  row_->addLayout(column_, 1);
}

void NoticeFrame::setCloseButton(PlainButton* b) { row_->addWidget(b, 0, Qt::AlignTop); }

void NoticeFrame::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
  p.fillPath(path, DesignColor::surface());
  p.setPen(QPen(withOpacity(DesignColor::accent(), 0.4), 1));
  p.drawPath(path);
}

void RowFrame::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(QRectF(0, height() - 1, width(), 1), DesignColor::sectionRowDivider());
}

Dot::Dot(int diameter, const QColor& c, QWidget* parent) : QWidget(parent), colour_(c) {
  setFixedSize(diameter, diameter);
}

void Dot::setColour(const QColor& c) {
  if (c == colour_) return;
  colour_ = c;
  update();
}

void Dot::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(colour_);
  p.drawEllipse(QRectF(rect()));
}

}  // namespace trovix
