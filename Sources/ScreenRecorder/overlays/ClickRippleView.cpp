#include "ScreenRecorder/overlays/ClickRippleView.h"

#include <QPainter>
#include <algorithm>
#include <QPen>
#include <chrono>

#include "Platform/dispatch/MainThread.h"
#include "Platform/dispatch/SerialQueue.h"
#include "Platform/media/Clocks.h"
#include "ScreenRecorder/overlays/ClickRipple.h"
#include "ScreenRecorder/overlays/CompositorWatch.h"
#include "ScreenRecorder/overlays/OverlayShape.h"
#include "ScreenRecorder/overlays/OverlayWindow.h"

namespace trovix {
namespace {

constexpr std::chrono::milliseconds kFrameInterval{16};

}  // namespace

ClickRippleView::ClickRippleView(QWidget* parent)
    : QWidget(parent), shaped_(!OverlayWindow::compositingActive()) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  connect(&CompositorWatch::shared(), &CompositorWatch::changed, this, &ClickRippleView::followCompositor);
}

ClickRippleView::~ClickRippleView() {
  if (frames_) frames_->cancel();
  for (auto& removal : removals_) removal.second->cancel();
}

void ClickRippleView::showRipple(const QPointF& point, const QColor& color) {
  const double now = Clocks::mediaTime();
  std::weak_ptr<char> alive = life_;
  std::erase_if(removals_, [this](const auto& removal) {
    return std::none_of(rings_.begin(), rings_.end(), [&](const Ripple& r) { return r.id == removal.first; });
  });
  const uint64_t id = nextID_++;
  rings_.push_back({point, color, now, id});
  removals_.emplace_back(id, MainThread::startTimer(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                        std::chrono::duration<double>(ClickRipple::kRemoval)),
                                                    std::chrono::nanoseconds(0), [this, alive] {
                                                      if (alive.lock()) advance();
                                                    }));
  if (!frames_ || frames_->isCancelled()) {
    frames_ = MainThread::startTimer(kFrameInterval, kFrameInterval, [this, alive] {
      if (alive.lock()) advance();
    });
  }
  reshape(now);
  update();
}

void ClickRippleView::followCompositor(bool composited) {
  if (shaped_ == !composited) return;
  shaped_ = !composited;
  // Rings in flight go on in the other look: blended and fading, or opaque
  // with the window shaped to them.
  if (!shaped_ && window()) window()->clearMask();
  reshape(Clocks::mediaTime());
  update();
}

std::vector<ClickRippleView::Shown> ClickRippleView::rings() const {
  std::vector<Shown> out;
  for (const auto& r : rings_) out.push_back({r.centre, r.color});
  return out;
}

void ClickRippleView::advance() {
  const double now = Clocks::mediaTime();
  std::erase_if(rings_, [now](const Ripple& r) { return ClickRipple::isRemovedAt(now - r.started); });
  // The handle is kept (cancelled) until the next ring: this runs inside the
  // timer's own fire.
  if (rings_.empty() && frames_) frames_->cancel();
  reshape(now);
  update();
}

void ClickRippleView::reshape(double now) {
  frameTime_ = now;
  if (!shaped_ || !window()) return;
  QRegion region;
  for (const auto& r : rings_) region += ClickRipple::footprint(ClickRipple::ringAt(r.centre, now - r.started));
  region.translate(mapTo(window(), QPoint(0, 0)));
  window()->setMask(region.isEmpty() ? OverlayShape::nothingShown() : region);
}

void ClickRippleView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setCompositionMode(QPainter::CompositionMode_Source);
  p.fillRect(rect(), Qt::transparent);
  p.setCompositionMode(QPainter::CompositionMode_SourceOver);
  // The time of the last shape, so that drawing and shape agree.
  const double now = frameTime_;
  for (const auto& r : rings_) ClickRipple::draw(p, ClickRipple::ringAt(r.centre, now - r.started), r.color, !shaped_);
}

}  // namespace trovix
