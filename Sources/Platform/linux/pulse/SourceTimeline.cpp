#include "Platform/linux/pulse/SourceTimeline.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace trovix {

void SourceTimeline::reset() { *this = SourceTimeline(rate_); }

bool SourceTimeline::arrived(int64_t now) {
  const bool paused = lastArrival_ && now - lastArrival_ > kPauseNanos;
  lastArrival_ = now;
  switch (phase_) {
    case Phase::Settling:
      if (!waitSince_) waitSince_ = now;
      return expire(now);
    case Phase::Holding:
      return expire(now);
    case Phase::Flowing:
      if (!paused) return true;
      // What follows a pause waits until the server has said where its
      // stream stands since.
      phase_ = Phase::Holding;
      waitSince_ = now;
      heldReports_ = 0;
      heldLeast_ = std::numeric_limits<double>::infinity();
      return false;
  }
  return true;
}

bool SourceTimeline::reported(int64_t now, int64_t at, double zero) {
  // An instant after the report's arrival was converted across a clock step
  // (or the server's clock jumped): its zero is no reading at all.
  if (at > now) return expire(now);
  switch (phase_) {
    case Phase::Settling:
      // Only reports made once the first audio was in hand.
      if (!waitSince_ || at < waitSince_) return expire(now);
      keep(at, zero);
      if (++heldReports_ < kSettleReports) return expire(now);
      zero_ = steer(now);
      phase_ = Phase::Flowing;
      return true;
    case Phase::Flowing:
      // A report made while audio arrived steadily; one made in a pause may
      // be of a source that is only late.
      if (lastArrival_ && at >= lastArrival_ - kPauseNanos && at <= lastArrival_ + kPauseNanos) keep(at, zero);
      return false;
    case Phase::Holding: {
      // Made before the waiting audio came, a report may show only part of
      // what went missing.
      if (at < waitSince_) return expire(now);
      // A report back at the stamps says the audio was late, not lost: a
      // stalled server only ever reports a source behind, never ahead.
      const bool caughtUp = zero - zero_ < framesIn(kLossNanos);
      // One that came back long after it was asked for was made while the
      // machine was busy: no evidence of a loss.
      const bool trusted = lastAsk_ && now - lastAsk_ <= kTrustedRoundTripNanos;
      if (caughtUp || trusted) {
        ++heldReports_;
        if (zero < heldLeast_) {
          heldLeast_ = zero;
          heldLeastAt_ = at;
        }
      }
      if (!caughtUp) return expire(now);
      release(0);
      return true;
    }
  }
  return false;
}

bool SourceTimeline::expire(int64_t now) {
  switch (phase_) {
    case Phase::Settling:
      if (!waitSince_ || now - waitSince_ < kSettleNanos) return false;
      // With no report at all the audio in hand counts as just recorded.
      zero_ = heldReports_ > 0 ? steer(now) : framesIn(now) - double(position_);
      phase_ = Phase::Flowing;
      return true;
    case Phase::Holding:
      // No report of the wait put the stream back where the stamps have it:
      // what the trusted ones show it behind by went missing.
      if (now - waitSince_ < kLongestHoldNanos) return false;
      release(heldReports_ > 0 ? heldLeast_ - zero_ : 0);
      return true;
    case Phase::Flowing:
      return false;
  }
  return false;
}

void SourceTimeline::release(double lost) {
  phase_ = Phase::Flowing;
  if (lost >= framesIn(kLossNanos)) {
    const auto frames = int64_t(std::llround(lost));
    zero_ += double(frames);
    lostFrames_ += frames;
    afterLoss_ = true;
    // The zeros reported before the loss no longer hold.
    reportCount_ = 0;
  }
  // The least report of the wait steers the stamps from now on (for a
  // source that delivers in blocks it may be the only one).
  if (heldReports_ > 0) keep(heldLeastAt_, heldLeast_);
}

bool SourceTimeline::wantsReport(int64_t now) const {
  return phase_ != Phase::Flowing || now - lastAsk_ >= kAskEveryNanos;
}

SourceTimeline::Stamp SourceTimeline::take(int64_t count) {
  const Window w = window(lastArrival_);
  if (w.count >= kSettleReports && w.most < zero_ - framesIn(kBehindNanos)) zero_ = w.most;
  const double room = std::min(double(count) * kSlew, kMostSlewFrames);
  if (w.count > 0) zero_ += std::clamp(w.least - zero_, -room, room);
  const Stamp stamp{int64_t(std::llround(zero_ + double(position_))), afterLoss_};
  afterLoss_ = false;
  position_ += count;
  return stamp;
}

void SourceTimeline::keep(int64_t at, double zero) {
  reports_[reportCount_ % reports_.size()] = {at, zero};
  ++reportCount_;
}

SourceTimeline::Window SourceTimeline::window(int64_t now) const {
  Window w{std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(), 0};
  const size_t kept = std::min(reportCount_, reports_.size());
  for (size_t i = 0; i < kept; ++i) {
    const Report& r = reports_[(reportCount_ - 1 - i) % reports_.size()];
    if (r.at < now - kWindowNanos) continue;
    w.least = std::min(w.least, r.zero);
    w.most = std::max(w.most, r.zero);
    ++w.count;
  }
  return w;
}

double SourceTimeline::steer(int64_t now) const {
  const Window w = window(now);
  return w.count > 0 ? w.least : zero_;
}

}  // namespace trovix
