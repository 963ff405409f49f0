#pragma once
#include <QColor>
#include <QPointF>
#include <QWidget>
#include <memory>
#include <vector>

namespace trovix {

class QueueTimer;

// The content of the click-highlight window: draws the click rings. Each ring
// starts at the media clock's time of its click and is independent of the
// others (rapid clicks overlap). Under no compositor the window is shaped to
// the rings, so that only their pixels cover the screen.
class ClickRippleView : public QWidget {
 public:
  explicit ClickRippleView(QWidget* parent = nullptr);
  ~ClickRippleView() override;

  // A ring centred on `point` (view coordinates, top-left origin).
  void showRipple(const QPointF& point, const QColor& color);
  // Rings still on screen (taken away 0.5 s after their click).
  size_t ringCount() const { return rings_.size(); }
  // Colour and centre of each ring, oldest first.
  struct Shown {
    QPointF centre;
    QColor color;
  };
  std::vector<Shown> rings() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  struct Ripple {
    QPointF centre;
    QColor color;
    double started;
    uint64_t id;
  };
  // Drops the rings whose time is over, repaints, and stops the frame timer
  // when none is left.
  void advance();
  void reshape(double now);
  // A compositor started or went away.
  void followCompositor(bool composited);

  std::vector<Ripple> rings_;
  // A look at the rings exactly half a second after each click, when the
  // media clock says its time is over (kept until the next ring: a handle is
  // not dropped inside its own fire).
  std::vector<std::pair<uint64_t, std::shared_ptr<QueueTimer>>> removals_;
  uint64_t nextID_ = 0;
  std::shared_ptr<QueueTimer> frames_;
  double frameTime_ = 0;  // media time of the frame being shown
  bool shaped_ = false;  // shaped to the rings (no compositor), following the compositor
  std::shared_ptr<char> life_ = std::make_shared<char>();
};

}  // namespace trovix
