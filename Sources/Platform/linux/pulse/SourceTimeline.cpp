#include "Platform/linux/pulse/SourceTimeline.h"

#include <algorithm>
#include <cmath>

namespace trovix {

void SourceTimeline::reset() { *this = SourceTimeline(rate_); }

bool SourceTimeline::arrived(int64_t now, int64_t received) {
  const bool paused = lastArrival_ && now - lastArrival_ > kPauseNanos;
  const int64_t from = received_;
  received_ = std::max(received_, received);
  lastArrival_ = now;
  if (phase_ == Phase::Settling) {
    if (!settleSince_) settleSince_ = now;
    settle(now, false);
    return readable();
  }
  if (paused && received_ > from && count_ < kMostPauses) {
    // What follows a pause waits until the server has said where it stands.
    // Judged on its own: what flowed before is no longer in question.
    if (held_ == 0) ahead_ = {};
    Resumption& r = resumption(count_);
    r = Resumption{};
    r.start = from;
    r.arrivedAt = now;
    r.lastArrival = now;
    ++count_;
    ++held_;
  } else if (held_ > 0) {
    // More of the latest resumption (or, past the most pauses judged at
    // once, a pause judged with it): its reports at its end so far were made
    // while it flowed.
    Resumption& r = resumption(count_ - 1);
    r.lastArrival = now;
    r.trusted.offer(r.endTrusted);
    r.steering.offer(r.endSteering);
    r.endTrusted = r.endSteering = Least{};
  }
  if (held_ > 0) judge(now, false);
  return readable();
}

bool SourceTimeline::reported(int64_t now, int64_t at, double zero, int64_t written) {
  // An instant after the report's arrival was converted across a clock step
  // (or the server's clock jumped): its zero is no reading at all.
  if (at > now) return expire(now);
  // One that came back long after it was asked for was made while the
  // machine was busy: no evidence of a loss.
  const bool trusted = lastAsk_ && now - lastAsk_ <= kTrustedRoundTripNanos;
  if (phase_ == Phase::Settling) {
    // Only reports made once the audio to place was in hand (or asked for).
    if (settleSince_ && at >= settleSince_) {
      // A server catching up on a backlog reports it behind by less and less
      // as it writes: the stamps go by the least only once it stops falling.
      const Window w = window(now);
      settleSteady_ = w.count == 0 || zero >= w.least - framesIn(kBehindNanos);
      keep(at, zero);
      ++settleReports_;
    }
    settle(now, false);
    return readable();
  }
  if (held_ > 0) {
    heldReport(at, zero, written, trusted);
    judge(now, false);
    return readable();
  }
  return flowingReport(at, zero, trusted) || readable();
}

void SourceTimeline::heldReport(int64_t at, double zero, int64_t written, bool trusted) {
  // The waiting resumption the report's last written frame lies in. Audio
  // the server wrote that has not reached us yet may be of a resumption not
  // known yet: no evidence.
  if (written > received_) return;
  size_t i = count_;
  while (i > count_ - held_ && resumption(i - 1).start >= written) --i;
  if (i == count_ - held_) return;  // of audio already judged
  Resumption& r = resumption(i - 1);
  const bool newest = i == count_;
  const int64_t end = newest ? received_ : resumption(i).start;
  if (written < end) {
    // Made while it flowed: the server wrote more of it afterwards.
    r.any.offer(zero, at);
    if (trusted) r.trusted.offer(zero, at);
    r.steering.offer(zero, at);
    return;
  }
  // Made once all of it that has come was written: the zero grew since by
  // the time nothing came, at most since its last audio reached us.
  const double bound = zero - framesIn(std::max<int64_t>(0, at - r.lastArrival));
  r.any.offer(bound, at);
  if (newest && at <= r.lastArrival + kPauseNanos) {
    if (trusted) r.endTrusted.offer(bound, at);
    r.endSteering.offer(zero, at);
  }
}

bool SourceTimeline::flowingReport(int64_t at, double zero, bool trusted) {
  // A report made while audio arrived steadily; one made in a pause may be
  // of a source that is only late.
  if (!lastArrival_ || at < lastArrival_ - kPauseNanos || at > lastArrival_ + kPauseNanos) return false;
  keep(at, zero);
  const double stamps = judgedZero();
  if (zero - stamps < framesIn(kLossNanos)) {
    ahead_ = {};
    return false;
  }
  if (!ahead_.since) {
    // Only a trusted report opens a watch for audio lost unseen.
    if (!trusted) return false;
    ahead_.since = at;
  }
  if (trusted) ++ahead_.reports;
  ahead_.least.offer(zero, at);
  if (ahead_.reports < kSettleReports || at - ahead_.since < kLongestHoldNanos) return false;
  // Audio went missing that no report showed in time: the stamps move on by
  // it from the next frame read.
  const auto jump = int64_t(std::llround(ahead_.least.zero - stamps));
  zero_ += double(jump);
  lostFrames_ += jump;
  afterLoss_ = true;
  reportCount_ = 0;  // the zeros reported before the loss no longer hold
  keep(ahead_.least.at, ahead_.least.zero);
  ahead_ = {};
  return true;
}

bool SourceTimeline::expire(int64_t now) {
  if (phase_ == Phase::Settling)
    settle(now, false);
  else if (held_ > 0)
    judge(now, false);
  return readable();
}

bool SourceTimeline::letGo(int64_t now) {
  settle(now, true);
  if (phase_ == Phase::Flowing) judge(now, true);
  return readable();
}

void SourceTimeline::restart(int64_t now) {
  letGo(now);
  // Never placed yet: its first audio is placed from reports of its own.
  if (phase_ == Phase::Settling) return;
  phase_ = Phase::Settling;
  restarted_ = true;
  // From reports made while audio comes: now if it flows, else once it does.
  settleSince_ = lastArrival_ && now - lastArrival_ <= kPauseNanos ? now : 0;
  settleFrom_ = received_;
  settleReports_ = 0;
  reportCount_ = 0;
  ahead_ = {};
}

bool SourceTimeline::settle(int64_t now, bool final) {
  if (phase_ != Phase::Settling || !settleSince_) return false;
  // A stream's first audio goes once a few reports came; the stamps placed
  // anew, which a take's whole audio follows, take every report of the wait.
  const bool waited = now - settleSince_ >= kSettleNanos;
  const bool enough = waited || (!restarted_ && settleReports_ >= kSettleReports);
  const bool steady = settleReports_ == 0 || settleSteady_;
  if (!final && !(enough && steady) && now - settleSince_ < kLongestHoldNanos) return false;
  const Window w = window(now);
  if (w.count > 0)
    zero_ = w.least;
  else if (!restarted_)
    zero_ = framesIn(now) - double(position_);  // with no report at all the audio in hand counts as just recorded
  // (after a restart without reports the stamps stay as they were)
  phase_ = Phase::Flowing;
  restamped_ = restarted_;
  restarted_ = false;
  settleSince_ = 0;
  settleReports_ = 0;
  settleSteady_ = false;
  return true;
}

bool SourceTimeline::judge(int64_t now, bool final) {
  bool judged = false;
  while (held_ > 0) {
    Resumption& r = resumption(count_ - held_);
    const double base = judgedZero();
    // Audio only ever goes missing forward: a later resumption's zero bounds
    // this one's too, and one back at the stamps shows all before it late.
    double least = r.any.zero;
    for (size_t i = count_ - held_ + 1; i < count_; ++i) least = std::min(least, resumption(i).any.zero);
    const bool caughtUp = least - base < framesIn(kLossNanos);
    if (!caughtUp && !final && now - r.arrivedAt < kLongestHoldNanos) break;
    // Reports made at its end while it still flows count as made while it
    // flowed; the last of a block (which stays the end of all that came)
    // steers when it showed the block in place.
    if (held_ == 1 && now - r.lastArrival <= kPauseNanos) {
      r.trusted.offer(r.endTrusted);
      r.steering.offer(r.endSteering);
    } else if (caughtUp) {
      r.steering.offer(r.endSteering);
    }
    r.judged = true;
    r.jump = 0;
    --held_;
    judged = true;
    ahead_ = {};
    if (!caughtUp && r.trusted.any()) {
      r.jump = int64_t(std::llround(least - base));
      lostFrames_ += r.jump;
      reportCount_ = 0;  // the zeros reported before the loss no longer hold
    } else if (!caughtUp && held_ == 0) {
      // Let go as late without evidence: reports that go on putting it
      // ahead may still show it followed lost audio.
      ahead_.since = r.arrivedAt;
      ahead_.least = r.any;
    }
    // Its least report steers the stamps from now on (for a source that
    // delivers in blocks it may be the only one).
    if (r.steering.any()) keep(r.steering.at, r.steering.zero);
  }
  return judged;
}

double SourceTimeline::judgedZero() const {
  double zero = zero_;
  for (size_t i = 0; i < count_ - held_; ++i) zero += double(resumption(i).jump);
  return zero;
}

bool SourceTimeline::readable() const {
  if (phase_ == Phase::Settling) return position_ < settleFrom_;
  if (held_ > 0) return position_ < resumption(count_ - held_).start;
  return position_ < received_;
}

bool SourceTimeline::wantsReport(int64_t now) const {
  return waiting() || ahead_.since || now - lastAsk_ >= kAskEveryNanos;
}

SourceTimeline::Stamp SourceTimeline::take(int64_t count) {
  // The judged resumptions reading has come to: a loss before one goes into
  // the stamps at its first frame.
  while (count_ > held_ && resumption(0).start <= position_) {
    const Resumption& r = resumption(0);
    if (r.jump != 0) {
      zero_ += double(r.jump);
      afterLoss_ = true;
    }
    first_ = (first_ + 1) % kMostPauses;
    --count_;
  }
  int64_t n = count;
  if (phase_ == Phase::Settling) n = std::min(n, settleFrom_ - position_);
  if (count_ > 0) n = std::min(n, resumption(0).start - position_);
  if (n <= 0) return {int64_t(std::llround(zero_ + double(position_))), 0, false, false};
  if (phase_ == Phase::Flowing && count_ == 0) {
    const Window w = window(lastArrival_);
    if (w.count >= kSettleReports && w.most < zero_ - framesIn(kBehindNanos)) zero_ = w.most;
    // While reports show the stream ahead the stamps wait for their verdict.
    const double room = std::min(double(n) * kSlew, kMostSlewFrames);
    if (w.count > 0) zero_ += std::clamp(w.least - zero_, -room, ahead_.since ? 0.0 : room);
  }
  const Stamp stamp{int64_t(std::llround(zero_ + double(position_))), n, afterLoss_, restamped_};
  afterLoss_ = false;
  restamped_ = false;
  position_ += n;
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

}  // namespace trovix
