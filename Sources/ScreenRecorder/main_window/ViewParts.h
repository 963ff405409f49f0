#pragma once
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QWidget>

#include "ScreenRecorder/main_window/FlatControls.h"

namespace trovix {

// Small building blocks shared by the main window's sections.
struct ViewParts {
  static TextLabel* text(QWidget* parent, const QString& t, double size, FontWeight weight, const QColor& colour);
  static QHBoxLayout* row(QWidget* w, int spacing, const QMargins& margins = {});
  static QVBoxLayout* column(QWidget* w, int spacing, const QMargins& margins = {});
  // The notices' close button: a 9-pt semibold "xmark", padded 3.
  static PlainButton* closeButton(QWidget* parent, const QString& tooltip);
  // The accent "plus" link ("Add another webcam", "Use a different …").
  static PlainButton* addLink(QWidget* parent, const QString& text);
  // The outlined pill of small secondary buttons ("Capture options" …).
  static PlainButton* pill(QWidget* parent, const QString& symbol, const QString& text);
  // The remove button of a row: a 12-pt semibold "xmark".
  static PlainButton* removeButton(QWidget* parent);
  // A dot of `diameter` in a colour.
  static QWidget* dot(QWidget* parent, int diameter, const QColor& colour);
};

// The framed look of notices: a surface-filled rounded rectangle with an
// accent outline; a text column and, optionally, a close button.
class NoticeFrame : public QWidget {
  Q_OBJECT
 public:
  NoticeFrame(int columnSpacing, QWidget* parent = nullptr);
  QVBoxLayout* column() const { return column_; }
  void setCloseButton(PlainButton* b);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QHBoxLayout* row_;
  QVBoxLayout* column_;
};

// A row with a 1-point divider along its bottom edge.
class RowFrame : public QWidget {
  Q_OBJECT
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override;
};

// A plain dot (status, routing).
class Dot : public QWidget {
  Q_OBJECT
 public:
  Dot(int diameter, const QColor& c, QWidget* parent = nullptr);
  void setColour(const QColor& c);
  QColor colour() const { return colour_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QColor colour_;
};

}  // namespace trovix
