#include "ScreenRecorder/main_window/FlatControls.h"

#include <QEnterEvent>
#include <QFontMetricsF>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "ScreenRecorder/main_window/Symbols.h"

namespace trovix {

namespace {
// A stroke of `width` lying entirely inside `r`.
QRectF inset(const QRectF& r, double width) { return r.adjusted(width / 2, width / 2, -width / 2, -width / 2); }

void roundedFill(QPainter& p, const QRectF& r, double radius, const QColor& fill) {
  QPainterPath path;
  path.addRoundedRect(r, radius, radius);
  p.fillPath(path, fill);
}

void roundedStroke(QPainter& p, const QRectF& r, double radius, const QColor& colour, double width) {
  p.setPen(QPen(colour, width));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(inset(r, width), radius, radius);
}

QSizeF textSize(const QFont& f, const QString& t) {
  QFontMetricsF fm(f);
  return {fm.horizontalAdvance(t), fm.height()};
}

void drawText(QPainter& p, const QRectF& r, const QFont& f, const QColor& c, const QString& t,
              Qt::Alignment align = Qt::AlignCenter) {
  p.setFont(f);
  p.setPen(c);
  p.drawText(r, int(align) | Qt::TextSingleLine, t);
}
}  // namespace

// ---- TextLabel ----

TextLabel::TextLabel(const QString& text, const QFont& font, const QColor& colour, QWidget* parent)
    : QLabel(text, parent) {
  setFont(font);
  setColour(colour);
  setTextFormat(Qt::PlainText);
}

void TextLabel::setColour(const QColor& colour) {
  colour_ = colour;
  QPalette pal = palette();
  pal.setColor(QPalette::WindowText, colour);
  pal.setColor(QPalette::Text, colour);
  setPalette(pal);
  update();
}

void TextLabel::setElideMode(Qt::TextElideMode mode) {
  elide_ = mode;
  if (mode != Qt::ElideNone) {
    setWordWrap(false);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  }
  updateGeometry();
}

void TextLabel::setWrapping(bool on) {
  setWordWrap(on);
  if (on) {
    QSizePolicy sp(QSizePolicy::Preferred, QSizePolicy::Minimum);
    sp.setHeightForWidth(true);
    setSizePolicy(sp);
  }
}

QSize TextLabel::minimumSizeHint() const {
  if (elide_ == Qt::ElideNone) return QLabel::minimumSizeHint();
  return {0, QFontMetrics(font()).height()};
}

QSize TextLabel::sizeHint() const {
  if (elide_ == Qt::ElideNone) return QLabel::sizeHint();
  return {QFontMetrics(font()).horizontalAdvance(text()), QFontMetrics(font()).height()};
}

void TextLabel::paintEvent(QPaintEvent* e) {
  if (elide_ == Qt::ElideNone) {
    QLabel::paintEvent(e);
    return;
  }
  QPainter p(this);
  p.setRenderHint(QPainter::TextAntialiasing);
  const QString shown = QFontMetrics(font()).elidedText(text(), elide_, width());
  drawText(p, rect(), font(), colour_, shown, Qt::AlignLeft | Qt::AlignVCenter);
}

// ---- FlatTappable ----

FlatTappable::FlatTappable(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_Hover);
  setCursor(Qt::ArrowCursor);
}

void FlatTappable::setDisabled(bool disabled) {
  if (disabled_ == disabled) return;
  disabled_ = disabled;
  update();
}

void FlatTappable::tap() {
  if (!disabled_ && action_) action_();
}

void FlatTappable::enterEvent(QEnterEvent*) {
  hovering_ = true;
  update();
}

void FlatTappable::leaveEvent(QEvent*) {
  hovering_ = false;
  update();
}

void FlatTappable::mousePressEvent(QMouseEvent* e) {
  pressed_ = e->button() == Qt::LeftButton;
}

void FlatTappable::mouseReleaseEvent(QMouseEvent* e) {
  const bool was = pressed_;
  pressed_ = false;
  if (was && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) tap();
}

// ---- FlatButton ----

FlatButton::FlatButton(const QString& title, Style style, QWidget* parent)
    : FlatTappable(parent), title_(title), style_(style) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void FlatButton::setTitle(const QString& t) {
  if (t == title_) return;
  title_ = t;
  update();
}

void FlatButton::setStyle(Style s) {
  if (s == style_) return;
  style_ = s;
  update();
}

QColor FlatButton::fillColour() const {
  switch (style_) {
    case Style::primary: return hovering() ? DesignColor::accentHover() : DesignColor::accent();
    case Style::outlined: return hovering() ? QColor::fromRgbF(1, 1, 1, 0.07f) : QColor(Qt::transparent);
    case Style::destructive: return hovering() ? DesignColor::meterRedHover() : DesignColor::meterRed();
  }
  return {};
}

QColor FlatButton::textColour() const { return style_ == Style::primary ? DesignColor::bg() : DesignColor::text(); }

QSize FlatButton::sizeHint() const {
  const QSizeF t = textSize(AppFont::helvetica(16, FontWeight::bold), title_);
  return QSize(int(std::ceil(t.width())) + 32, int(std::ceil(t.height())) + 32);
}

void FlatButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (isDisabled()) p.setOpacity(0.5);
  const QRectF r = rect();
  roundedFill(p, r, 12, fillColour());
  if (style_ == Style::outlined) roundedStroke(p, r, 12, DesignColor::divider(), 1);
  drawText(p, r.adjusted(16, 16, -16, -16), AppFont::helvetica(16, FontWeight::bold), textColour(), title_,
           Qt::AlignLeft | Qt::AlignVCenter);
}

// ---- FlatInlineButton ----

FlatInlineButton::FlatInlineButton(const QString& title, QWidget* parent) : FlatTappable(parent), title_(title) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize FlatInlineButton::sizeHint() const {
  const QSizeF t = textSize(AppFont::helvetica(13, FontWeight::bold), title_);
  return QSize(int(std::ceil(t.width())) + 32, int(std::ceil(t.height())) + 16);
}

void FlatInlineButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (isDisabled()) p.setOpacity(0.5);
  const QRectF r = rect();
  if (hovering()) p.fillRect(r, withOpacity(DesignColor::bg(), 0.06));
  p.setPen(QPen(DesignColor::sectionDivider(), 1));
  p.setBrush(Qt::NoBrush);
  p.drawRect(inset(r, 1));
  drawText(p, r, AppFont::helvetica(13, FontWeight::bold), DesignColor::sectionText(), title_);
}

// ---- CardButton ----

CardButton::CardButton(const QString& title, bool filled, bool hoverFill, QWidget* parent)
    : FlatTappable(parent), title_(title), filled_(filled), hoverFill_(hoverFill) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void CardButton::setTitle(const QString& t) {
  title_ = t;
  updateGeometry();
  update();
}

QSize CardButton::sizeHint() const {
  const QSizeF t = textSize(AppFont::helvetica(11, FontWeight::medium), title_);
  return QSize(int(std::ceil(t.width())) + 20, int(std::ceil(t.height())) + 8);
}

void CardButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r = rect();
  const bool hover = hoverFill_ && hovering();
  if (filled_) {
    roundedFill(p, r, 5, hover ? DesignColor::accentHover() : DesignColor::accent());
  } else {
    if (hover) roundedFill(p, r, 5, withOpacity(DesignColor::accent(), 0.12));
    roundedStroke(p, r, 5, withOpacity(DesignColor::accent(), 0.5), 1);
  }
  drawText(p, r, AppFont::helvetica(11, FontWeight::medium), filled_ ? DesignColor::sectionFill() : DesignColor::accent(),
           title_);
}

// ---- FlatCheckbox ----

FlatCheckbox::FlatCheckbox(QWidget* parent) : QWidget(parent) { setFixedSize(18, 18); }

void FlatCheckbox::setOn(bool on) {
  if (on == on_) return;
  on_ = on;
  update();
}

void FlatCheckbox::click() {
  if (!isEnabled()) return;
  if (onToggle_) onToggle_(!on_);
}

void FlatCheckbox::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) click();
}

void FlatCheckbox::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (!isEnabled()) p.setOpacity(0.5);
  const QRectF r(0, 0, 18, 18);
  if (on_) p.fillRect(r, DesignColor::accent());
  p.setPen(QPen(on_ ? DesignColor::accent() : DesignColor::sectionDivider(), 1.5, Qt::SolidLine, Qt::SquareCap,
                Qt::MiterJoin));
  p.setBrush(Qt::NoBrush);
  p.drawRect(inset(r, 1.5));
  if (on_) {
    const QPixmap tick = Symbols::pixmap(QStringLiteral("checkmark"), 11, DesignColor::bg(), devicePixelRatioF(),
                                         Symbols::Weight::black);
    const QSizeF s = QSizeF(tick.size()) / tick.devicePixelRatio();
    p.drawPixmap(QPointF((18 - s.width()) / 2, (18 - s.height()) / 2), tick);
  }
}

// ---- FlatMenu ----

FlatMenu::FlatMenu(Title title, QWidget* parent) : QWidget(parent), title_(std::move(title)) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void FlatMenu::setOptions(const QVector<QVariant>& options) {
  options_ = options;
  update();
}

void FlatMenu::setSelection(const QVariant& selection) {
  selection_ = selection;
  update();
}

QStringList FlatMenu::optionTitles() const {
  QStringList out;
  for (const auto& o : options_) out << title_(o);
  return out;
}

void FlatMenu::choose(int index) {
  if (!isEnabled() || index < 0 || index >= options_.size()) return;
  const QVariant chosen = options_[index];
  if (onSelect_) onSelect_(chosen);
}

QSize FlatMenu::sizeHint() const {
  const QSizeF t = textSize(AppFont::helvetica(13, FontWeight::regular), labelText());
  return QSize(int(std::ceil(t.width())) + 20, int(std::ceil(t.height())) + 12);
}

QSize FlatMenu::minimumSizeHint() const { return {20, sizeHint().height()}; }

void FlatMenu::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::TextAntialiasing);
  if (!isEnabled()) p.setOpacity(0.5);
  p.fillRect(rect(), DesignColor::sectionFill());
  const QFont f = AppFont::helvetica(13, FontWeight::regular);
  const QRectF r = QRectF(rect()).adjusted(10, 6, -10, -6);
  const QString shown = QFontMetrics(f).elidedText(labelText(), Qt::ElideRight, int(r.width()));
  drawText(p, r, f, DesignColor::neutral700(), shown, Qt::AlignLeft | Qt::AlignVCenter);
}

void FlatMenu::mouseReleaseEvent(QMouseEvent* e) {
  if (!isEnabled() || e->button() != Qt::LeftButton) return;
  QMenu menu(this);
  // The menu is drawn light, like the white cards.
  menu.setStyleSheet(QStringLiteral("QMenu { background: #ffffff; color: #092e40; border: 1px solid rgba(9,46,64,46); "
                                    "padding: 4px 0; } QMenu::item { padding: 4px 18px; } "
                                    "QMenu::item:selected { background: #7fd5ff; color: #092e40; }"));
  menu.setFont(AppFont::helvetica(13, FontWeight::regular));
  for (int i = 0; i < options_.size(); ++i) {
    QAction* a = menu.addAction(title_(options_[i]));
    a->setData(i);
  }
  QAction* chosen = menu.exec(mapToGlobal(QPoint(0, height())));
  if (chosen) choose(chosen->data().toInt());
}

// ---- FlatSegmented ----

FlatSegmented::FlatSegmented(const QVector<QVariant>& options, Title title, QWidget* parent)
    : QWidget(parent), options_(options), title_(std::move(title)) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void FlatSegmented::setSelection(const QVariant& selection) {
  if (selection == selection_) return;
  selection_ = selection;
  updateGeometry();
  update();
}

QStringList FlatSegmented::titles() const {
  QStringList out;
  for (const auto& o : options_) out << title_(o);
  return out;
}

namespace {
QFont segmentFont(bool selected) { return AppFont::helvetica(12, selected ? FontWeight::medium : FontWeight::regular); }
}  // namespace

QRectF FlatSegmented::segmentRect(int index) const {
  double x = 2;
  const double h = QFontMetricsF(segmentFont(false)).height() + 8;
  for (int i = 0; i < options_.size(); ++i) {
    const double w = textSize(segmentFont(options_[i] == selection_), title_(options_[i])).width() + 20;
    if (i == index) return {x, 2, std::ceil(w), h};
    x += std::ceil(w) + 2;
  }
  return {};
}

QSize FlatSegmented::sizeHint() const {
  if (options_.isEmpty()) return {4, 4};
  const QRectF last = segmentRect(int(options_.size()) - 1);
  return QSize(int(std::ceil(last.right())) + 2, int(std::ceil(last.bottom())) + 2);
}

void FlatSegmented::clickSegment(int index) {
  if (index < 0 || index >= options_.size()) return;
  const QVariant option = options_[index];
  if (option == selection_) {
    if (onReselect_) onReselect_(option);
    return;
  }
  if (onSelect_) onSelect_(option);
}

void FlatSegmented::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  for (int i = 0; i < options_.size(); ++i) {
    if (segmentRect(i).contains(e->position())) {
      clickSegment(i);
      return;
    }
  }
}

void FlatSegmented::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  roundedFill(p, QRectF(rect()), 7, withOpacity(DesignColor::sectionText(), 0.06));
  for (int i = 0; i < options_.size(); ++i) {
    const bool selected = options_[i] == selection_;
    const QRectF r = segmentRect(i);
    if (selected) roundedFill(p, r, 5, DesignColor::sectionText());
    drawText(p, r, segmentFont(selected),
             selected ? DesignColor::sectionFill() : withOpacity(DesignColor::sectionText(), 0.75), title_(options_[i]));
  }
}

// ---- Tag, SectionLabel ----

namespace {
QFont tagFont() {
  QFont f = AppFont::helvetica(10, FontWeight::heavy);
  f.setLetterSpacing(QFont::AbsoluteSpacing, 0.4);
  return f;
}
}  // namespace

Tag::Tag(const QString& text, QWidget* parent) : QWidget(parent), text_(text) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void Tag::setText(const QString& t) {
  if (t == text_) return;
  text_ = t;
  updateGeometry();
  update();
}

QSize Tag::sizeHint() const {
  const QSizeF t = textSize(tagFont(), text_);
  return QSize(int(std::ceil(t.width())) + 16, int(std::ceil(t.height())) + 6);
}

void Tag::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), DesignColor::neutral100());
  drawText(p, rect(), tagFont(), DesignColor::neutral800(), text_);
}

namespace {
QFont sectionLabelFont() {
  QFont f = AppFont::helvetica(14, FontWeight::bold);
  f.setLetterSpacing(QFont::AbsoluteSpacing, 1.1);
  f.setCapitalization(QFont::AllUppercase);
  return f;
}
}  // namespace

SectionLabel::SectionLabel(const QString& title, QWidget* parent)
    : TextLabel(title, sectionLabelFont(), DesignColor::accent(), parent) {}

// ---- SymbolView ----

SymbolView::SymbolView(const QString& name, double points, const QColor& colour, int frame, QWidget* parent)
    : QWidget(parent), name_(name), points_(points), colour_(colour), frame_(frame) {
  setFixedSize(sizeHint());
}

QSize SymbolView::sizeHint() const {
  const int s = frame_ > 0 ? frame_ : Symbols::side(points_);
  return {s, s};
}

void SymbolView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QPixmap pm =
      Symbols::pixmap(name_, points_, colour_, devicePixelRatioF(), Symbols::Weight(weight_));
  const QSizeF s = QSizeF(pm.size()) / pm.devicePixelRatio();
  p.drawPixmap(QPointF((width() - s.width()) / 2, (height() - s.height()) / 2), pm);
}

// ---- PlainButton ----

PlainButton::PlainButton(Look look, QWidget* parent) : QWidget(parent), look_(std::move(look)) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setCursor(Qt::PointingHandCursor);
}

void PlainButton::setText(const QString& t) {
  if (t == look_.text) return;
  look_.text = t;
  updateGeometry();
  update();
}

void PlainButton::setColour(const QColor& c) {
  look_.colour = c;
  update();
}

void PlainButton::click() {
  if (isEnabled() && action_) action_();
}

void PlainButton::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) click();
}

QSize PlainButton::sizeHint() const {
  double w = 0, h = 0;
  if (!look_.symbol.isEmpty()) {
    w += Symbols::side(look_.symbolPoints);
    h = Symbols::side(look_.symbolPoints);
  }
  if (!look_.text.isEmpty()) {
    const QSizeF t = textSize(look_.font, look_.text);
    if (w > 0) w += look_.spacing;
    w += t.width();
    h = std::max(h, t.height());
  }
  return QSize(int(std::ceil(w)) + look_.padding.left() + look_.padding.right(),
               int(std::ceil(h)) + look_.padding.top() + look_.padding.bottom());
}

void PlainButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (!isEnabled()) p.setOpacity(0.5);
  const QRectF r = rect();
  if (look_.outlined) roundedStroke(p, r, 6, DesignColor::sectionDivider(), 1);
  const QRectF content = r.marginsRemoved(QMarginsF(look_.padding));
  double x = content.left();
  if (!look_.symbol.isEmpty()) {
    const QPixmap pm = Symbols::pixmap(look_.symbol, look_.symbolPoints, look_.colour, devicePixelRatioF(),
                                       Symbols::Weight(look_.symbolWeight));
    const QSizeF s = QSizeF(pm.size()) / pm.devicePixelRatio();
    p.drawPixmap(QPointF(x, content.center().y() - s.height() / 2), pm);
    x += s.width() + look_.spacing;
  }
  if (!look_.text.isEmpty()) {
    drawText(p, QRectF(x, content.top(), content.right() - x, content.height()), look_.font, look_.colour, look_.text,
             Qt::AlignLeft | Qt::AlignVCenter);
  }
}

// ---- GainChoices ----

QVector<QVariant> GainChoices::options() {
  QVector<QVariant> out;
  for (int db = 0; db <= 24; db += 3) out << QVariant(double(db));
  return out;
}

QString GainChoices::title(double db) {
  // Values that are not finite have no title of their own: they read "Off".
  if (db == 0 || !std::isfinite(db)) return QStringLiteral("Off");
  return QStringLiteral("+%1dB").arg(qlonglong(std::trunc(db)));
}

}  // namespace trovix
