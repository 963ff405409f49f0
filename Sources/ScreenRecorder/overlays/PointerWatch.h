#pragma once
#include <QPoint>
#include <QTimer>
#include <functional>

namespace trovix {

// Follows the pointer while running: there is no global mouse-moved event for
// windows that let clicks through, so the position is read every 16 ms and
// `onMoved` runs when it changed (and once on the first read after a start).
class PointerWatch {
 public:
  explicit PointerWatch(std::function<void(QPoint)> onMoved);
  void start();
  void stop() { timer_.stop(); }
  bool isActive() const { return timer_.isActive(); }

 private:
  QTimer timer_;
  QPoint last_{-1, -1};
  std::function<void(QPoint)> onMoved_;
};

}  // namespace trovix
