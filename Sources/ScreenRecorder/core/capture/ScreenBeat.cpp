#include "ScreenRecorder/core/capture/ScreenBeat.h"

#include <chrono>
#include <cmath>
#include <limits>

#include "Platform/media/Clocks.h"
#include "ScreenRecorder/core/capture/SlotGrid.h"

namespace trovix {

const Log& ScreenBeat::log() {
  static const Log l("screen-beat");
  return l;
}

void ScreenBeat::cancelTimerLocked() {
  if (timer_) timer_->cancel();
  timer_.reset();
}

void ScreenBeat::begin(const MediaTime& start, int32_t rate, std::shared_ptr<FrameSink> into,
                       std::shared_ptr<SerialQueue> queue, TimeCallback wrote, TimeCallback lost,
                       StatusCallback writerStatus) {
  uint64_t generation;
  int32_t r;
  {
    std::lock_guard lock(lock_);
    cancelTimerLocked();
    input_ = std::move(into);
    anchor_ = start;
    rate_ = std::max<int32_t>(rate, 1);
    r = rate_;
    fills_ = rate_ <= 30;
    finishing_ = false;
    phase_.reset();
    lastSlot_ = -1;
    lastFrame_.reset();
    pending_.reset();
    repeated_ = leftOut_ = skipped_ = 0;
    lastLossSlot_ = kNoLoss;
    ticks_ = 0;
    arrivedThisSecond_ = writtenThisSecond_ = repeatsThisSecond_ = lostThisSecond_ = 0;
    notReadyArrivals_ = notReadyTicks_ = failedAppends_ = skippedThisSecond_ = 0;
    wrote_ = wrote ? std::move(wrote) : [](const MediaTime&) {};
    lost_ = lost ? std::move(lost) : [](const MediaTime&) {};
    writerStatus_ = writerStatus ? std::move(writerStatus) : [] { return std::string(); };
    generation = ++generation_;
  }
  if (!queue) return;
  // The timer is started outside the lock; its first tick fires at once.
  auto timer = QueueTimer::start<ScreenBeat>(
      std::move(queue), std::chrono::nanoseconds(0), std::chrono::nanoseconds(1'000'000'000 / r),
      std::chrono::milliseconds(2), weak_from_this(), [](ScreenBeat& beat) { beat.tick(); });
  std::lock_guard lock(lock_);
  if (generation_ == generation)
    timer_ = std::move(timer);
  else
    timer->cancel();  // finished or cancelled meanwhile
}

std::optional<int64_t> ScreenBeat::slotFor(const MediaTime& pts) {
  if (!pts.isNumeric() || !anchor_.isNumeric()) return std::nullopt;
  const double x = (pts - anchor_).seconds();
  if (!(x >= 0)) return std::nullopt;
  const double period = 1.0 / rate_;
  if (!phase_) phase_ = SlotGrid::phase(x, period);
  const double pos = (x - *phase_) / period;
  int64_t base = lastSlot_;
  if (pending_) base = std::max(pending_->slot, lastSlot_);
  return SlotGrid::slotFor(pos, base);
}

int64_t ScreenBeat::nowSlot() const {
  if (!phase_ || !anchor_.isNumeric()) return 0;
  const double x = (Clocks::hostTime() - anchor_).seconds();
  return int64_t(std::floor((x - *phase_) * rate_));
}

void ScreenBeat::frame(const Ref<SampleBuffer>& buffer) {
  if (!buffer) return;
  std::lock_guard lock(lock_);
  if (!input_) return;
  ++arrivedThisSecond_;
  if (!input_->isReadyForMoreMediaData()) ++notReadyArrivals_;
  auto slot = slotFor(buffer->presentationTime);
  if (!slot) {
    ++leftOut_;
    return;
  }
  if (pending_) {
    ++lostThisSecond_;
    lastLossSlot_ = nowSlot();
    lost_(pending_->frame->presentationTime);
  }
  pending_ = Pending{*slot, buffer};
  pump(lastSlot_);
}

void ScreenBeat::pump(int64_t target) {
  if (!input_) return;
  int64_t sinceLoss;
  if (__builtin_sub_overflow(nowSlot(), lastLossSlot_, &sinceLoss)) sinceLoss = std::numeric_limits<int64_t>::max();
  const int64_t quiet = rate_ >= 4 ? rate_ / 2 : 1;
  if (!input_->isReadyForMoreMediaData()) return;
  for (;;) {
    if (pending_) {
      const int64_t gap = pending_->slot - lastSlot_ - 1;
      if (fills_ && gap >= 1) {
        if (gap <= 4 && sinceLoss >= quiet && lastFrame_) {
          if (!write(lastFrame_, lastSlot_ + 1)) return;
          ++repeated_;
          ++repeatsThisSecond_;
          if (!input_->isReadyForMoreMediaData()) return;
          continue;
        }
        if (lastSlot_ >= 0) {
          skipped_ += long(gap);
          skippedThisSecond_ += long(gap);
        }
      }
      Pending p = std::move(*pending_);
      pending_.reset();
      if (!write(p.frame, p.slot)) {
        lost_(p.frame->presentationTime);
        return;
      }
      lastFrame_ = std::move(p.frame);
      ++writtenThisSecond_;
      if (!input_->isReadyForMoreMediaData()) return;
      continue;
    }
    if ((!fills_ && !finishing_) || !lastFrame_ || lastSlot_ >= target || sinceLoss < quiet) return;
    int64_t slot = target;
    if (fills_) {
      if (target - lastSlot_ <= 4) {
        slot = lastSlot_ + 1;
      } else {
        skipped_ += long(target - lastSlot_ - 1);
        skippedThisSecond_ += long(target - lastSlot_ - 1);
      }
    }
    if (!write(lastFrame_, slot)) return;
    ++repeated_;
    ++repeatsThisSecond_;
    if (!input_->isReadyForMoreMediaData()) return;
  }
}

bool ScreenBeat::write(const Ref<SampleBuffer>& buffer, int64_t slot) {
  const MediaTime slotLength(1, rate_);
  const MediaTime pts = SlotGrid::slotTime(anchor_, phase_, slot, rate_);
  auto copy = buffer->copyWithNewTiming(pts, slotLength);
  if (copy && input_->append(copy)) {
    lastSlot_ = slot;
    wrote_(pts + slotLength);
    return true;
  }
  ++failedAppends_;
  log().error("frame for slot %lld refused; %s", static_cast<long long>(slot), writerStatus_().c_str());
  return false;
}

void ScreenBeat::tick() {
  std::lock_guard lock(lock_);
  // A fire that was already on its way when the grid finished finds it idle.
  if (!input_ || !phase_ || !anchor_.isNumeric()) return;
  const int64_t now = nowSlot();
  pump(now - 3);
  ++ticks_;
  if (!input_->isReadyForMoreMediaData()) ++notReadyTicks_;
  if (ticks_ % rate_ == 0) {
    log().notice(
        "second %ld: %ld arrived, %ld written, %ld repeats, %ld skipped, %ld lost, %ld refused; writer not ready at "
        "%ld arrivals and %ld of %d ticks; %lld slots behind; pending %s; %s",
        ticks_ / rate_, arrivedThisSecond_, writtenThisSecond_, repeatsThisSecond_, skippedThisSecond_,
        lostThisSecond_, failedAppends_, notReadyArrivals_, notReadyTicks_, rate_,
        static_cast<long long>(now - lastSlot_), pending_ ? "waiting" : "none", writerStatus_().c_str());
    arrivedThisSecond_ = writtenThisSecond_ = repeatsThisSecond_ = lostThisSecond_ = 0;
    notReadyArrivals_ = notReadyTicks_ = failedAppends_ = skippedThisSecond_ = 0;
  }
}

ScreenBeat::Totals ScreenBeat::finish(const MediaTime& end) {
  std::unique_lock lock(lock_);
  cancelTimerLocked();
  ++generation_;
  int64_t target = lastSlot_;
  if (phase_ && anchor_.isNumeric()) {
    const double x = (end - anchor_).seconds();
    if (std::isfinite(x)) target = int64_t(std::ceil((x - *phase_) * rate_)) - 1;
  }
  lastLossSlot_ = kNoLoss;
  finishing_ = true;
  const double t0 = Clocks::absoluteTime();
  while (input_) {
    if (Clocks::absoluteTime() >= t0 + 1.0) break;
    if (!pending_ && lastSlot_ >= target) break;
    if (input_->isReadyForMoreMediaData()) {
      const int64_t slotBefore = lastSlot_;
      const bool pendingBefore = pending_.has_value();
      pump(target);
      if (lastSlot_ == slotBefore && pendingBefore == pending_.has_value()) break;  // no progress
    } else {
      lock.unlock();
      Clocks::sleepFor(std::chrono::milliseconds(2));
      lock.lock();
    }
  }
  if (pending_) lost_(pending_->frame->presentationTime);
  Totals totals{repeated_, leftOut_, skipped_};
  input_.reset();
  pending_.reset();
  lastFrame_.reset();
  return totals;
}

void ScreenBeat::cancel() {
  std::lock_guard lock(lock_);
  cancelTimerLocked();
  ++generation_;
  input_.reset();
  pending_.reset();
  lastFrame_.reset();
}

ScreenBeat::Counters ScreenBeat::counters() const {
  std::lock_guard lock(lock_);
  Counters c{repeated_,         leftOut_,          skipped_,           ticks_,          arrivedThisSecond_,
             writtenThisSecond_, repeatsThisSecond_, lostThisSecond_,   notReadyArrivals_, notReadyTicks_,
             failedAppends_,    skippedThisSecond_, lastSlot_,          std::nullopt,    phase_};
  if (pending_) c.pendingSlot = pending_->slot;
  return c;
}

bool ScreenBeat::isIdle() const {
  std::lock_guard lock(lock_);
  return !input_;
}

}  // namespace trovix
