#include "ScreenRecorder/overlays/PointerWatch.h"

#include <QCursor>

namespace trovix {

PointerWatch::PointerWatch(std::function<void(QPoint)> onMoved) : onMoved_(std::move(onMoved)) {
  timer_.setInterval(16);
  // The timer is a member: it stops and disconnects with the watch.
  QObject::connect(&timer_, &QTimer::timeout, [this] {
    const QPoint pos = QCursor::pos();
    if (pos == last_) return;
    last_ = pos;
    if (onMoved_) onMoved_(pos);
  });
}

void PointerWatch::start() {
  last_ = QPoint(-1, -1);
  timer_.start();
}

}  // namespace trovix
