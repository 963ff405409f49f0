#include "Platform/sim/SimTicker.h"

#include <algorithm>

#include "Platform/media/Clocks.h"

namespace trovix {

std::shared_ptr<SimTicker> SimTicker::make(std::shared_ptr<SerialQueue> queue) {
  return std::shared_ptr<SimTicker>(new SimTicker(std::move(queue)));
}

SimTicker::~SimTicker() {
  if (timer_) timer_->cancel();
}

namespace {
__extension__ typedef __int128 Wide;
}

int64_t SimTicker::dueAt(int64_t k) const {
  // anchor + (k - kBase) * value / timescale seconds, in nanoseconds, rounded.
  Wide num = Wide(k - kBase_) * period_.value * 1'000'000'000;
  Wide den = period_.timescale;
  Wide q = (num + den / 2) / den;
  return anchor_ + int64_t(q);
}

int64_t SimTicker::fireAt(int64_t k) const {
  int64_t due = dueAt(k);
  return late_ ? due + std::max<int64_t>(0, late_(k)) : due;
}

void SimTicker::setLateness(std::function<int64_t(int64_t k)> late) {
  std::lock_guard lock(mutex_);
  late_ = std::move(late);
}

void SimTicker::start(int64_t anchorNanos, MediaTime period, Tick tick, int64_t firstIndex) {
  std::lock_guard lock(mutex_);
  if (timer_) timer_->cancel();
  running_ = true;
  ++generation_;
  anchor_ = anchorNanos;
  kBase_ = 0;
  k_ = firstIndex;
  period_ = period;
  tick_ = std::make_shared<Tick>(std::move(tick));
  armLocked(Clocks::hostNanos());
}

void SimTicker::setPeriod(MediaTime period) {
  std::lock_guard lock(mutex_);
  if (MediaTime::compare(period, period_) == 0 || !period.isNumeric() || period.value <= 0) return;
  if (k_ > kBase_) {
    anchor_ = dueAt(k_ - 1);
    kBase_ = k_ - 1;
  }
  period_ = period;
  if (running_) {
    ++generation_;
    if (timer_) timer_->cancel();
    armLocked(Clocks::hostNanos());
  }
}

MediaTime SimTicker::period() const {
  std::lock_guard lock(mutex_);
  return period_;
}

bool SimTicker::isRunning() const {
  std::lock_guard lock(mutex_);
  return running_;
}

void SimTicker::armLocked(int64_t now) {
  int64_t due = fireAt(k_);
  int64_t delay = due > now ? due - now : 0;
  std::weak_ptr<SimTicker> weak = weak_from_this();
  uint64_t gen = generation_;
  timer_ = QueueTimer::start(queue_, std::chrono::nanoseconds(delay), std::chrono::nanoseconds(0),
                             std::chrono::nanoseconds(0), [weak, gen] {
                               if (auto self = weak.lock()) self->fire(gen);
                             });
}

void SimTicker::fire(uint64_t gen) {
  for (;;) {
    std::shared_ptr<Tick> tick;
    int64_t k, due;
    {
      std::lock_guard lock(mutex_);
      if (!running_ || gen != generation_) return;
      int64_t now = Clocks::hostNanos();
      k = k_;
      due = dueAt(k);
      if (fireAt(k) > now) {
        armLocked(now);
        return;
      }
      ++k_;
      tick = tick_;
    }
    (*tick)(k, due);
    // A stop, restart or new period from inside the tick re-armed (or ended)
    // the grid under a new generation; this fire is done then.
    std::lock_guard lock(mutex_);
    if (!running_ || generation_ != gen) return;
  }
}

void SimTicker::stop() {
  {
    std::lock_guard lock(mutex_);
    if (!running_) return;
    running_ = false;
    ++generation_;
    if (timer_) timer_->cancel();
    timer_.reset();
  }
  if (!queue_->isCurrent()) queue_->drain();
}

}  // namespace trovix
