#pragma once
#include <QLabel>
#include <QVariant>
#include <QVector>
#include <QWidget>
#include <functional>

#include "ScreenRecorder/main_window/DesignTokens.h"

class QMenu;

namespace trovix {

// A one-line or wrapping text in one font and colour. With an elide mode it
// stays on one line and cuts the text where the mode says.
class TextLabel : public QLabel {
  Q_OBJECT
 public:
  TextLabel(const QString& text, const QFont& font, const QColor& colour, QWidget* parent = nullptr);
  void setColour(const QColor& colour);
  QColor colour() const { return colour_; }
  void setElideMode(Qt::TextElideMode mode);
  // Wraps onto as many lines as the width needs (never cut).
  void setWrapping(bool on);
  QSize minimumSizeHint() const override;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  QColor colour_;
  Qt::TextElideMode elide_ = Qt::ElideNone;
};

// The flat kit's push-style controls: a shape that takes a single click,
// shows a hover fill under the pointer, and draws at half opacity while
// disabled (a disabled one still shows its hover fill and ignores clicks).
class FlatTappable : public QWidget {
  Q_OBJECT
 public:
  explicit FlatTappable(QWidget* parent = nullptr);
  void setAction(std::function<void()> action) { action_ = std::move(action); }
  void setDisabled(bool disabled);
  bool isDisabled() const { return disabled_; }
  bool hovering() const { return hovering_; }
  // A click as the user makes it: the action runs unless disabled.
  void tap();

 protected:
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  std::function<void()> action_;
  bool disabled_ = false;
  bool hovering_ = false;
  bool pressed_ = false;
};

class FlatButton : public FlatTappable {
  Q_OBJECT
 public:
  enum class Style { primary, outlined, destructive };
  explicit FlatButton(const QString& title, Style style = Style::primary, QWidget* parent = nullptr);
  void setTitle(const QString& t);
  QString title() const { return title_; }
  void setStyle(Style s);
  Style style() const { return style_; }
  QColor fillColour() const;
  QColor textColour() const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString title_;
  Style style_;
};

class FlatInlineButton : public FlatTappable {
  Q_OBJECT
 public:
  explicit FlatInlineButton(const QString& title, QWidget* parent = nullptr);
  QString title() const { return title_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString title_;
};

class CardButton : public FlatTappable {
  Q_OBJECT
 public:
  // Without hover the filled look is the notices' action button.
  CardButton(const QString& title, bool filled, bool hoverFill = true, QWidget* parent = nullptr);
  void setTitle(const QString& t);
  QString title() const { return title_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString title_;
  bool filled_;
  bool hoverFill_;
};

// An 18 × 18 box; a click asks for the opposite of what it shows. What it
// shows is the caller's value, set back after every change.
class FlatCheckbox : public QWidget {
  Q_OBJECT
 public:
  explicit FlatCheckbox(QWidget* parent = nullptr);
  void setOn(bool on);
  bool isOn() const { return on_; }
  void setOnToggle(std::function<void(bool)> f) { onToggle_ = std::move(f); }
  // A click as the user makes it (ignored while disabled).
  void click();
  QSize sizeHint() const override { return {18, 18}; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  bool on_ = false;
  std::function<void(bool)> onToggle_;
};

// A pull-down choice: a label showing title(selection) that opens a menu of
// every option's title. Choosing assigns the option, also when it is the
// current one. Options are values (a null QVariant stands for "none").
class FlatMenu : public QWidget {
  Q_OBJECT
 public:
  using Title = std::function<QString(const QVariant&)>;
  explicit FlatMenu(Title title, QWidget* parent = nullptr);
  void setOptions(const QVector<QVariant>& options);
  void setSelection(const QVariant& selection);
  void setOnSelect(std::function<void(const QVariant&)> f) { onSelect_ = std::move(f); }
  const QVector<QVariant>& options() const { return options_; }
  QStringList optionTitles() const;
  QString labelText() const { return title_(selection_); }
  const QVariant& selection() const { return selection_; }
  // Chooses the option at `index` as the menu would.
  void choose(int index);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  Title title_;
  QVector<QVariant> options_;
  QVariant selection_;
  std::function<void(const QVariant&)> onSelect_;
};

// A row of segments; clicking another segment assigns its option, clicking
// the selected one calls the reselect action when there is one.
class FlatSegmented : public QWidget {
  Q_OBJECT
 public:
  using Title = std::function<QString(const QVariant&)>;
  FlatSegmented(const QVector<QVariant>& options, Title title, QWidget* parent = nullptr);
  void setSelection(const QVariant& selection);
  const QVariant& selection() const { return selection_; }
  void setOnSelect(std::function<void(const QVariant&)> f) { onSelect_ = std::move(f); }
  void setOnReselect(std::function<void(const QVariant&)> f) { onReselect_ = std::move(f); }
  const QVector<QVariant>& options() const { return options_; }
  QStringList titles() const;
  // A click on the segment at `index`.
  void clickSegment(int index);
  QRectF segmentRect(int index) const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  QVector<QVariant> options_;
  Title title_;
  QVariant selection_;
  std::function<void(const QVariant&)> onSelect_;
  std::function<void(const QVariant&)> onReselect_;
};

// A small badge: 10 pt heavy text on `neutral100`.
class Tag : public QWidget {
  Q_OBJECT
 public:
  explicit Tag(const QString& text, QWidget* parent = nullptr);
  void setText(const QString& t);
  QString text() const { return text_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString text_;
};

// A card heading: the title in capitals, 14 pt bold, accent.
class SectionLabel : public TextLabel {
  Q_OBJECT
 public:
  explicit SectionLabel(const QString& title, QWidget* parent = nullptr);
};

// A symbol image at a size and colour (redrawn at the widget's pixel ratio).
class SymbolView : public QWidget {
  Q_OBJECT
 public:
  SymbolView(const QString& name, double points, const QColor& colour, int frame = 0, QWidget* parent = nullptr);
  void setWeight(int weight) { weight_ = weight; update(); }
  QSize sizeHint() const override;
  QString name() const { return name_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString name_;
  double points_;
  QColor colour_;
  int frame_;
  int weight_ = 0;
};

// A plain-style button made of a symbol and/or a text (links, close buttons,
// pills); the whole rectangle takes the click.
class PlainButton : public QWidget {
  Q_OBJECT
 public:
  struct Look {
    QString symbol;
    double symbolPoints = 11;
    int symbolWeight = 0;  // Symbols::Weight
    QString text;
    QFont font;
    QColor colour;
    int spacing = 6;
    QMargins padding;
    bool outlined = false;  // the pill: a 6-pt rounded outline
    bool underlineOnHover = false;
  };
  explicit PlainButton(Look look, QWidget* parent = nullptr);
  void setAction(std::function<void()> a) { action_ = std::move(a); }
  void setText(const QString& t);
  void setColour(const QColor& c);
  QString text() const { return look_.text; }
  void click();
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  Look look_;
  std::function<void()> action_;
};

// Gain choices of every audio row: 0, 3 … 24 dB; "Off" for 0, else "+12dB".
struct GainChoices {
  static QVector<QVariant> options();
  static QString title(double db);
};

}  // namespace trovix
