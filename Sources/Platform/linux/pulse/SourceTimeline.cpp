#include "Platform/linux/pulse/SourceTimeline.h"

#include <algorithm>
#include <cmath>

namespace trovix {

void SourceTimeline::reset() { *this = SourceTimeline(rate_, placed_); }

bool SourceTimeline::arrived(int64_t now, int64_t received) {
  const int64_t gap = lastArrival_ ? now - lastArrival_ : 0;
  const int64_t from = received_;
  received_ = std::max(received_, received);
  lastArrival_ = now;
  pauseReport_ = {0, kNone};
  const double zero = framesIn(now) - double(received_);
  if (placed_ == Placed::whereRecorded) {
    arrivalZero_ = zero;
    noteFall(now, zero);
    keep(now, zero, true);
  }
  if (phase_ == Phase::Settling) {
    // The first audio waits until no bound has lowered the least for a
    // while, counted from its arrival: a feed that starts late catches up.
    if (!settleSince_) settleSince_ = settleFell_ = now;
    settle(now, false);
    return readable();
  }
  if (gap > kPauseNanos && received_ > from) {
    pausedFrom_ = now - gap;
    pausedTo_ = now;
    if (count_ < kMostPauses) {
      // What follows a pause waits for its verdict.
      Resumption& r = resumption(count_);
      r = Resumption{};
      r.start = from;
      r.arrivedAt = now;
      r.gap = gap;
      ++count_;
      ++held_;
    }
  }
  // The last frame in hand was recorded before now.
  bound(now, zero, received_);
  judge(now, false);
  watch(now);
  return readable();
}

bool SourceTimeline::reported(int64_t now, int64_t at, double zero, int64_t written) {
  // An instant after the report's arrival was converted across a clock step
  // (or the server's clock jumped): its zero is no reading at all.
  if (at > now) return expire(now);
  // Frames that had all arrived lie at or before their arrival, however late
  // the report.
  const double kept = written <= received_ ? std::min(zero, arrivalZero_) : zero;
  if (phase_ == Phase::Settling) {
    // Only reports made once the audio to place was in hand (or asked for).
    if (settleSince_ && at >= settleSince_) {
      noteFall(at, kept);
      keep(at, kept);
      ++settleReports_;
    }
    settle(now, false);
    return readable();
  }
  noteFall(at, kept);
  keep(at, kept);
  if (lastArrival_ && at > lastArrival_ && written >= received_) pauseReport_ = {at, zero};
  bound(at, zero, written);
  judge(now, false);
  watch(now);
  return readable();
}

void SourceTimeline::bound(int64_t at, double zero, int64_t before) {
  // Audio after a pause is judged against the stamps as they will stand
  // once the audio before it is: at most as far ahead as that audio's least.
  double base = judgedZero();
  for (size_t i = count_ - held_; i < count_; ++i) {
    Resumption& r = resumption(i);
    if (r.start < before) offer(r.least, at, zero, base);
    if (r.least.any()) base = std::max(base, r.least.zero);
  }
  if (watching_ && watchFrom_ < before) offer(watch_, at, zero, watchBase_);
}

void SourceTimeline::offer(Least& least, int64_t at, double zero, double base) const {
  // Bounds made on both sides of a pause in delivery tell apart; those of
  // one delivery and the pause after it may all run late together (a
  // program feeding a pipe source held up, then writing out what it owed).
  const auto across = [&](int64_t from) { return pausedFrom_ >= from && pausedTo_ <= at; };
  if (!(zero >= least.since - framesIn(kFallNanos))) {
    // A new least, or one that fell by more than it may: it holds from now.
    // A least that had held for a while before it fell stands by the new one
    // when less than a loss above it: two bounds made apart agree, and the
    // lower is taken (a block handed over a little later than the block
    // after it, past a pause, where waiting for yet another block may
    // outlast the hold). The bounds of a block still coming in pieces fall
    // through one another too fast to count.
    // A least that already held as a loss goes on holding when it falls by
    // less than a loss: a block a little less late than those before it
    // refines the loss, and restarting its hold just before the verdict
    // would let the audio after the pause go as late and the loss be found
    // a block later.
    const bool held = least.any() && least.zero - zero < framesIn(kLossNanos) && holds(least, at);
    if (least.any() && at - least.sinceAt >= kHoldsNanos) {
      least.steady = least.zero;
      least.steadyAt = least.sinceAt;
    }
    least.zero = least.since = zero;
    least.sinceAt = at;
    if (held) return;
    least.stoodBy = least.steady - zero < framesIn(kLossNanos);
    least.stoodAt = at;
    least.confirmed = least.stoodBy && across(least.steadyAt);
    return;
  }
  least.zero = std::min(least.zero, zero);
  // A bound made later that stands by the least: near it (within a loss, or
  // within a quarter of how far the least lies ahead of the stamps: audio on
  // time after a dropout, the blocks after it all handed over a little
  // late), and not grown with its instant as a clockless source's
  // reports grow in a pause; made long enough after it for that growth to
  // show (a report of the same frames made right after they came tells
  // nothing new). One made past a pause confirms it at once; else another,
  // made 50 ms or more later, must stand by it too.
  const double grew = zero - least.since;
  const double near = std::max(framesIn(kLossNanos), (least.since - base) / 4);
  if (at - least.sinceAt < kStandsByAfterNanos || grew >= std::min(near, framesIn(at - least.sinceAt) / 2))
    return;
  if (!least.stoodBy) {
    least.stoodBy = true;
    least.stoodAt = at;
  }
  if (across(least.sinceAt) || at - least.stoodAt >= kHoldsNanos) least.confirmed = true;
}

// Held 50 ms after a later bound stood by it, once confirmed, and it has not
// fallen since: the bounds of a backlog fall through the least on their way
// down, and one of them near it tells nothing until they stop falling.
bool SourceTimeline::holds(const Least& least, int64_t now) const {
  return least.confirmed && now - least.stoodAt >= kHoldsNanos;
}

int64_t SourceTimeline::UsualPauses::at(int64_t now) const {
  if (now - from >= 2 * kUsualPauseNanos) return 0;
  if (now - from >= kUsualPauseNanos) return current;
  return std::max(current, before);
}

void SourceTimeline::UsualPauses::note(int64_t now, int64_t gap) {
  if (now - from >= 2 * kUsualPauseNanos) {
    from = now;
    before = current = 0;
  } else if (now - from >= kUsualPauseNanos) {
    from += kUsualPauseNanos;
    before = current;
    current = 0;
  }
  current = std::max(current, gap);
}

int64_t SourceTimeline::usualPause(int64_t now) const { return usualPauses_.at(now); }

int64_t SourceTimeline::longestHold(int64_t now) const {
  return std::clamp(2 * usualPause(now) + kBlockHoldBeyondNanos, kLongestHoldNanos, kLongestBlockHoldNanos);
}

bool SourceTimeline::expire(int64_t now) {
  if (phase_ == Phase::Settling) {
    settle(now, false);
  } else {
    judge(now, false);
    watch(now);
  }
  return readable();
}

bool SourceTimeline::letGo(int64_t now) {
  settle(now, true);
  if (phase_ != Phase::Flowing) return readable();
  judge(now, true);
  watch(now);
  // A pause longer than the source's own, which a report made in it shows
  // is audio that never came.
  const int64_t usual = usualPause(now);
  const int64_t pause = lastArrival_ ? now - lastArrival_ : 0;
  if (pause > kPauseNanos && (!usual || pause > usual + kPauseNanos) && pauseReport_.zero < kNone) {
    const auto from = int64_t(std::llround(judgedZero() + double(received_)));
    const auto until = int64_t(std::llround(pauseReport_.zero + double(received_)));
    const int64_t start = std::max(from, tailUntil_);
    if (until - from >= int64_t(framesIn(kLossNanos)) && until > start) {
      tail_ = {start, until - start};
      tailUntil_ = until;
    }
  }
  return readable();
}

SourceTimeline::Tail SourceTimeline::takeLostTail() {
  const Tail t = tail_;
  tail_ = {};
  return t;
}

bool SourceTimeline::settle(int64_t now, bool final) {
  if (phase_ != Phase::Settling || !settleSince_) return false;
  const bool enough = now - settleSince_ >= kSettleNanos || settleReports_ >= kSettleReports;
  // A server catching up on a backlog reports it behind by less and less as
  // it writes, and a block coming in pieces is bounded closer with each:
  // the stamps go by the least only once it stops falling.
  const bool steady = now - settleFell_ >= kPauseNanos;
  if (!final && !(enough && steady) && now - settleSince_ < kLongestHoldNanos) return false;
  const Window w = window(now);
  // With no bound at all (a sink's monitor the server never reports on) the
  // audio in hand counts as just played.
  zero_ = w.count > 0 ? w.least : framesIn(now) - double(position_);
  steeredAt_ = position_;
  steeredWhen_ = lastArrival_;
  phase_ = Phase::Flowing;
  settleSince_ = 0;
  settleReports_ = 0;
  return true;
}

bool SourceTimeline::judge(int64_t now, bool final) {
  bool judged = false;
  while (held_ > 0) {
    Resumption& r = resumption(count_ - held_);
    const double base = judgedZero();
    const double ahead = r.least.zero - base;
    const bool late = ahead < framesIn(kLossNanos);
    // A loss is told once the audio after the pause has waited as long as
    // it may, its least standing all the while (or at the stop, on what is
    // known): a feed held up on a busy machine hands over its pieces, or a
    // block source several blocks in a row, late by as much, until it
    // catches up.
    const bool waited = final || now - r.arrivedAt >= longestHold(now);
    const bool lost = !late && waited && holds(r.least, now);
    if (!late && !waited) break;
    --held_;
    judged = true;
    // A verdict on later audio ends the watch on earlier audio.
    watching_ = false;
    if (lost) {
      r.jump = int64_t(std::llround(ahead));
      lostFrames_ += r.jump;
      // The reports made before it no longer hold after it.
      windowFrom_ = r.arrivedAt;
    } else if (!late) {
      // Let go as late without a verdict: its least stays watched.
      watching_ = true;
      watchFrom_ = r.start;
      watchBase_ = base;
      watch_ = r.least;
    } else {
      usualPauses_.note(now, r.gap);
    }
  }
  return judged;
}

void SourceTimeline::watch(int64_t now) {
  if (!watching_) return;
  const double ahead = watch_.zero - watchBase_;
  if (ahead < framesIn(kLossNanos)) {
    watching_ = false;
  } else if (holds(watch_, now)) {
    // Audio went missing that nothing showed in time: the stamps move on by
    // it from the next frame read.
    watching_ = false;
    const auto jump = int64_t(std::llround(ahead));
    foundLater_ += double(jump);
    lostFrames_ += jump;
    windowFrom_ = watch_.sinceAt;
  }
}

double SourceTimeline::judgedZero() const {
  double zero = zero_ + foundLater_;
  for (size_t i = 0; i < count_ - held_; ++i) zero += double(resumption(i).jump);
  return zero;
}

bool SourceTimeline::readable() const {
  if (phase_ == Phase::Settling) return false;
  if (held_ > 0) return position_ < resumption(count_ - held_).start;
  return position_ < received_;
}

bool SourceTimeline::wantsReport(int64_t now) const {
  if (waiting() || watching_) return true;
  if (lastArrival_ && now - lastArrival_ > kPauseNanos) return now - lastAsk_ >= kAskInPauseNanos;
  // While audio flows, right as it arrives: a report made then is as tight
  // as it gets (one made between a source's periods lies later by as much).
  return now == lastArrival_ && now - lastAsk_ >= kAskEveryNanos;
}

SourceTimeline::Stamp SourceTimeline::take(int64_t count) {
  // The judged resumptions reading has come to: a loss before one goes into
  // the stamps at its first frame.
  if (foundLater_ != 0) {
    zero_ += foundLater_;
    foundLater_ = 0;
    afterLoss_ = true;
  }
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
  if (phase_ == Phase::Settling) n = 0;
  if (count_ > 0) n = std::min(n, resumption(0).start - position_);
  if (n <= 0) return {int64_t(std::llround(zero_ + double(position_))), 0, false};
  if (count_ == 0) {
    const Window w = window(lastArrival_);
    if (w.reports >= kSettleReports && w.most < zero_ - framesIn(kBehindNanos)) zero_ = w.most;
    // While a watch is open the stamps wait for its verdict, and while the
    // bounds still fall they follow them only earlier. They move with the
    // frames read, the source's own time: a block read at once moves them
    // as far as the time it holds. Across a pause (blocks, each read at
    // once) they come earlier by the pause's time as well, so that a bound
    // made after a block's frames were read places the next block as it
    // would have had it come first.
    const double read = double(position_ - steeredAt_);
    const double paused = framesIn(lastArrival_ - steeredWhen_);
    const double earlier = std::max(std::min(read * kSlew, kMostSlewFrames),
                                    paused > framesIn(kPauseNanos) ? paused * kSlew : 0.0);
    const double later = !watching_ && lastArrival_ - lastFall_ >= kSteadyNanos
                             ? std::min(read * kSlewLater, kMostSlewFrames)
                             : 0.0;
    steeredAt_ = position_;
    steeredWhen_ = lastArrival_;
    if (w.count > 0) zero_ += std::clamp(w.least - zero_, -earlier, later);
  }
  const Stamp stamp{int64_t(std::llround(zero_ + double(position_))), n, afterLoss_};
  afterLoss_ = false;
  position_ += n;
  return stamp;
}

void SourceTimeline::keep(int64_t at, double zero, bool arrival) {
  // Arrivals come as often as the server hands audio over: one bound, the
  // least, stands for those of 10 ms.
  if (arrival && reportCount_ > 0) {
    Report& last = reports_[(reportCount_ - 1) % reports_.size()];
    if (last.arrival && at - last.at < kAskInPauseNanos && at >= last.at) {
      last.zero = std::min(last.zero, zero);
      return;
    }
  }
  reports_[reportCount_ % reports_.size()] = {at, zero, arrival};
  ++reportCount_;
}

void SourceTimeline::noteFall(int64_t at, double zero) {
  if (phase_ == Phase::Settling) {
    if (const Window w = window(at); w.count > 0 && zero < w.least - framesIn(kBehindNanos)) settleFell_ = at;
    return;
  }
  if (const Window w = window(at - kHoldsNanos); w.count > 0 && zero < w.least - framesIn(kFallNanos)) lastFall_ = at;
}

SourceTimeline::Window SourceTimeline::window(int64_t now) const {
  Window w{kNone, -kNone, 0, 0};
  const size_t kept = std::min(reportCount_, reports_.size());
  for (size_t i = 0; i < kept; ++i) {
    const Report& r = reports_[(reportCount_ - 1 - i) % reports_.size()];
    if (r.at > now || r.at < now - kWindowNanos || r.at < windowFrom_) continue;
    w.least = std::min(w.least, r.zero);
    ++w.count;
    if (r.arrival) continue;
    w.most = std::max(w.most, r.zero);
    ++w.reports;
  }
  return w;
}

}  // namespace trovix
