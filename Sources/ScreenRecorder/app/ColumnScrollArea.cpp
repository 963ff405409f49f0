#include "ScreenRecorder/app/ColumnScrollArea.h"

#include <QEvent>
#include <QScrollBar>
#include <algorithm>

namespace trovix {

ColumnScrollArea::ColumnScrollArea(QWidget* column, QWidget* parent) : QScrollArea(parent) {
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // The column sizes itself; the area never stretches it.
  setWidgetResizable(false);
  setWidget(column);
  column->installEventFilter(this);
}

void ColumnScrollArea::setMaximumViewportHeight(int height) {
  height = std::max(height, kMinimumViewportHeight);
  if (height == maxViewportHeight_) return;
  maxViewportHeight_ = height;
  updateGeometry();
}

QSize ColumnScrollArea::columnSize() const {
  const QWidget* column = widget();
  if (!column) return {};
  return column->size().expandedTo(column->sizeHint());
}

bool ColumnScrollArea::scrolls() const { return columnSize().height() > maxViewportHeight_; }

QSize ColumnScrollArea::sizeHint() const {
  const QSize column = columnSize();
  if (column.height() <= maxViewportHeight_) return column;
  return {column.width() + verticalScrollBar()->sizeHint().width(), maxViewportHeight_};
}

bool ColumnScrollArea::eventFilter(QObject* watched, QEvent* e) {
  const bool handled = QScrollArea::eventFilter(watched, e);
  if (watched == widget() && (e->type() == QEvent::Resize || e->type() == QEvent::LayoutRequest)) updateGeometry();
  return handled;
}

}  // namespace trovix
