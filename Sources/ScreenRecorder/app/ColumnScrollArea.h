#pragma once
#include <QScrollArea>

namespace trovix {

// The main window's column in a scroll area that asks for exactly the
// column's size, so the window looks the same as without it, until that
// would be taller than the room given (setMaximumViewportHeight): then it asks
// for that height and the column scrolls. It follows the column's size as
// notices come and go.
class ColumnScrollArea : public QScrollArea {
  Q_OBJECT
 public:
  explicit ColumnScrollArea(QWidget* column, QWidget* parent = nullptr);

  // The tallest the visible part may be (at least kMinimumViewportHeight).
  void setMaximumViewportHeight(int height);
  int maximumViewportHeight() const { return maxViewportHeight_; }
  // Whether the column is taller than the visible part.
  bool scrolls() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

  static constexpr int kMinimumViewportHeight = 200;

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  QSize columnSize() const;

  int maxViewportHeight_ = QWIDGETSIZE_MAX;
};

}  // namespace trovix
