#include "ScreenRecorder/monitoring/FrameLossWindow.h"

#include <algorithm>

namespace trovix {

void FrameLossWindow::reset() {
  for (auto& tick : ring_) tick.clear();
  next_ = 0;
  count_ = 0;
  counted_.clear();
  reported_ = false;
}

std::optional<FrameLossWindow::Report> FrameLossWindow::sample(const std::vector<Total>& totals) {
  if (reported_) return std::nullopt;
  // This tick's losses: each total less what earlier ticks already took.
  auto& tick = ring_[next_];
  tick.resize(totals.size());
  for (size_t i = 0; i < totals.size(); ++i) {
    const auto& t = totals[i];
    auto it = std::find_if(counted_.begin(), counted_.end(), [&](const Counted& c) { return c.label == t.label; });
    if (it == counted_.end()) {
      counted_.push_back({t.label, 0});
      it = counted_.end() - 1;
      tick[i].lost = t.total;
    } else {
      tick[i].lost = t.total - it->total;
    }
    it->total = t.total;
    tick[i].label = t.label;
  }
  next_ = (next_ + 1) % kTicks;
  count_ = std::min(count_ + 1, kTicks);

  int lossyTicks = 0;
  int64_t lost = 0;
  for (size_t k = 0; k < count_; ++k) {
    bool lossy = false;
    for (const auto& l : ring_[k]) {
      lost += l.lost;
      lossy = lossy || l.lost > 0;
    }
    lossyTicks += lossy ? 1 : 0;
  }
  if (lossyTicks < kLossyTicks || lost < kLostFrames) return std::nullopt;

  reported_ = true;
  Report report;
  report.lost = lost;
  for (const auto& t : totals) {
    bool lostSome = false;
    for (size_t k = 0; k < count_ && !lostSome; ++k) {
      for (const auto& l : ring_[k]) {
        if (l.label == t.label && l.lost > 0) lostSome = true;
      }
    }
    if (lostSome) report.sources.push_back(t.label);
  }
  return report;
}

}  // namespace trovix
