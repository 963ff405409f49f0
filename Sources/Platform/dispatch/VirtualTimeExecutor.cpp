#include "Platform/dispatch/VirtualTimeExecutor.h"

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "Platform/dispatch/Latch.h"
#include "Platform/dispatch/QueueContext.h"
#include "Platform/dispatch/TimerState.h"

namespace trovix {

struct VirtualTimeExecutor::Lane : std::enable_shared_from_this<Lane> {
  Lane(std::string l, SerialQueue* o, bool m) : label(std::move(l)), owner(o), isMain(m) {}
  std::string label;
  SerialQueue* owner;  // nullptr for the main and detached lanes, and once the queue is gone
  const bool isMain;
  bool busy = false;  // an item of this lane is on the driving thread's stack
};

struct VirtualTimeExecutor::Timer final : QueueTimer::State {
  std::weak_ptr<VirtualTimeExecutor> executor;
  std::shared_ptr<SerialQueue> queue;
  std::shared_ptr<Lane> lane;
  std::function<void()> handler;
  int64_t interval = 0;
  int64_t due = 0;
  std::optional<Key> key;  // the pending fire; guarded by the executor's mutex

 protected:
  void onCancel() override {
    if (auto e = executor.lock()) e->cancelTimer(*this);
  }
};

namespace {

std::mutex& installMutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<VirtualTimeExecutor>& installedExecutor() {
  static std::shared_ptr<VirtualTimeExecutor> e;
  return e;
}

// The lane whose item the calling thread runs (nullptr outside any item).
thread_local const VirtualTimeExecutor::Lane* tLane = nullptr;

// Virtual absolute time at the start: 2026-05-08 in seconds since 2001.
constexpr double kStartAbsoluteSeconds = 800'000'000.0;
constexpr double kAbsoluteEpochOffset = 978307200.0;  // 1970 -> 2001

[[noreturn]] void deadlock(const std::string& label) {
  std::fprintf(stderr, "VirtualTimeExecutor: waiting on \"%s\", whose running item waits in turn: deadlock\n",
               label.c_str());
  std::abort();
}

}  // namespace

std::shared_ptr<VirtualTimeExecutor> VirtualTimeExecutor::install(int64_t startNanos) {
  auto e = std::make_shared<VirtualTimeExecutor>(startNanos);
  {
    std::lock_guard lock(installMutex());
    installedExecutor() = e;
  }
  Dispatcher::install(e);
  Clocks::install(e);
  return e;
}

void VirtualTimeExecutor::uninstall() {
  std::shared_ptr<VirtualTimeExecutor> e;
  {
    std::lock_guard lock(installMutex());
    e = std::move(installedExecutor());
  }
  Dispatcher::install(nullptr);
  Clocks::install(nullptr);
  if (!e) return;
  // Pending work is discarded: it may hold queues (which hold the executor),
  // and nothing would ever run it now.
  std::map<Key, Event> dropped;
  {
    std::lock_guard lock(e->mutex_);
    dropped.swap(e->events_);
  }
}

std::shared_ptr<VirtualTimeExecutor> VirtualTimeExecutor::installed() {
  std::lock_guard lock(installMutex());
  return installedExecutor();
}

VirtualTimeExecutor::VirtualTimeExecutor(int64_t startNanos)
    : now_(startNanos), start_(startNanos), main_(std::make_shared<Lane>("main", nullptr, true)),
      driver_(std::this_thread::get_id()) {}

VirtualTimeExecutor::~VirtualTimeExecutor() = default;

int64_t VirtualTimeExecutor::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

VirtualTimeExecutor::Key VirtualTimeExecutor::enqueueLocked(const std::shared_ptr<Lane>& lane, int64_t due,
                                                            std::function<void()> fn) {
  Key key{std::max(due, now_), nextSeq_++};
  events_.emplace(key, Event{lane, std::move(fn)});
  return key;
}

void VirtualTimeExecutor::enqueue(const std::shared_ptr<Lane>& lane, int64_t due, std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  enqueueLocked(lane, due, std::move(fn));
}

bool VirtualTimeExecutor::runOne(int64_t limit, const Lane* only) {
  Event ev;
  {
    std::lock_guard lock(mutex_);
    auto it = events_.begin();
    for (; it != events_.end() && it->first.first <= limit; ++it) {
      const Lane& l = *it->second.lane;
      if (!l.busy && (!only || &l == only)) break;
    }
    if (it == events_.end() || it->first.first > limit) return false;
    if (it->first.first > now_) {
      now_ = it->first.first;
      timeMoved_.notify_all();
    }
    ev = std::move(it->second);
    events_.erase(it);
    ev.lane->busy = true;
  }
  {
    const Lane* previousLane = tLane;
    tLane = ev.lane.get();
    SerialQueue* owner;
    {
      std::lock_guard lock(mutex_);
      owner = ev.lane->owner;
    }
    {
      QueueContextScope scope(owner);
      ev.fn();
      ev.fn = nullptr;  // captures die inside the item, as on a real queue
    }
    tLane = previousLane;
  }
  std::lock_guard lock(mutex_);
  ev.lane->busy = false;
  return true;
}

size_t VirtualTimeExecutor::runUntilIdle() {
  size_t n = 0;
  while (runOne(now())) ++n;
  return n;
}

size_t VirtualTimeExecutor::advanceTo(int64_t hostNanos) {
  size_t n = 0;
  while (runOne(hostNanos)) ++n;
  std::lock_guard lock(mutex_);
  if (hostNanos > now_) {
    now_ = hostNanos;
    timeMoved_.notify_all();
  }
  return n;
}

bool VirtualTimeExecutor::runNext() { return runOne(std::numeric_limits<int64_t>::max()); }

bool VirtualTimeExecutor::runUntil(const std::function<bool()>& done, std::chrono::nanoseconds timeout) {
  const int64_t deadline = now() + timeout.count();
  while (!done()) {
    if (!runOne(deadline)) return false;
  }
  return true;
}

void VirtualTimeExecutor::postAt(SerialQueue& q, int64_t hostNanos, std::function<void()> fn) {
  auto lane = static_cast<Lane*>(stateOf(q))->shared_from_this();
  enqueue(lane, hostNanos, std::move(fn));
}

void VirtualTimeExecutor::postMain(std::function<void()> fn) { enqueue(main_, now(), std::move(fn)); }

bool VirtualTimeExecutor::onMainContext() const { return isDrivingThread() && (!tLane || tLane->isMain); }

void VirtualTimeExecutor::runLaneUntil(const std::shared_ptr<Lane>& lane, const bool& done) {
  while (!done) {
    if (!runOne(now())) deadlock(lane->label);
  }
}

void VirtualTimeExecutor::runAndWaitMain(std::function<void()> fn) {
  if (onMainContext()) {
    fn();
    return;
  }
  if (isDrivingThread()) {
    bool done = false;
    postMain([&] {
      fn();
      done = true;
    });
    runLaneUntil(main_, done);
    return;
  }
  Latch latch;
  postMain([&] {
    fn();
    latch.open();
  });
  latch.wait();
}

bool VirtualTimeExecutor::isBusy(const Lane& lane) const {
  std::lock_guard lock(mutex_);
  return lane.busy;
}

size_t VirtualTimeExecutor::pendingCount() const {
  std::lock_guard lock(mutex_);
  return events_.size();
}

std::optional<int64_t> VirtualTimeExecutor::nextEventTime() const {
  std::lock_guard lock(mutex_);
  if (events_.empty()) return std::nullopt;
  return events_.begin()->first.first;
}

void* VirtualTimeExecutor::attach(SerialQueue& q) {
  auto lane = std::make_shared<Lane>(q.label(), &q, false);
  // The queue holds its lane through the raw state pointer; the map keeps it alive.
  std::lock_guard lock(mutex_);
  Lane* raw = lane.get();
  lanes_.emplace(raw, std::move(lane));
  return raw;
}

void VirtualTimeExecutor::detach(SerialQueue& q) {
  Lane* raw = static_cast<Lane*>(stateOf(q));
  std::shared_ptr<Lane> lane;
  {
    std::lock_guard lock(mutex_);
    auto it = lanes_.find(raw);
    lane = std::move(it->second);
    lanes_.erase(it);
  }
  // A queue finishes what was queued on it before it goes: on the driving
  // thread that means running its due items now.
  if (isDrivingThread() && !isBusy(*lane)) {
    while (runOne(now(), lane.get())) {
    }
  }
  std::lock_guard lock(mutex_);
  lane->owner = nullptr;
}

void VirtualTimeExecutor::post(SerialQueue& q, std::function<void()> fn) {
  auto lane = static_cast<Lane*>(stateOf(q))->shared_from_this();
  enqueue(lane, now(), std::move(fn));
}

void VirtualTimeExecutor::runAndWait(SerialQueue& q, std::function<void()> fn) {
  auto lane = static_cast<Lane*>(stateOf(q))->shared_from_this();
  if (isDrivingThread()) {
    if (tLane == lane.get()) {  // from the queue's own item
      fn();
      return;
    }
    bool done = false;
    post(q, [&] {
      fn();
      done = true;
    });
    runLaneUntil(lane, done);
    return;
  }
  Latch latch;
  post(q, [&] {
    fn();
    latch.open();
  });
  latch.wait();
}

std::shared_ptr<QueueTimer> VirtualTimeExecutor::startTimer(std::shared_ptr<SerialQueue> q,
                                                            QueueTimer::Duration first,
                                                            QueueTimer::Duration interval, QueueTimer::Duration,
                                                            std::function<void()> handler) {
  auto lane = static_cast<Lane*>(stateOf(*q))->shared_from_this();
  return startTimerOn(std::move(lane), std::move(q), first, interval, std::move(handler));
}

std::shared_ptr<QueueTimer> VirtualTimeExecutor::startMainTimer(QueueTimer::Duration first,
                                                                QueueTimer::Duration interval,
                                                                std::function<void()> handler) {
  return startTimerOn(main_, nullptr, first, interval, std::move(handler));
}

std::shared_ptr<QueueTimer> VirtualTimeExecutor::startTimerOn(std::shared_ptr<Lane> lane,
                                                              std::shared_ptr<SerialQueue> q,
                                                              QueueTimer::Duration first,
                                                              QueueTimer::Duration interval,
                                                              std::function<void()> handler) {
  auto t = std::make_shared<Timer>();
  t->executor = weak_from_this();
  t->lane = std::move(lane);
  t->queue = std::move(q);
  t->handler = std::move(handler);
  t->interval = std::max<int64_t>(0, interval.count());
  {
    std::lock_guard lock(mutex_);
    t->due = now_ + std::max<int64_t>(0, first.count());
    t->key = enqueueLocked(t->lane, t->due, [this, t] { fireTimer(t); });
  }
  return std::make_shared<QueueTimer>(t);
}

void VirtualTimeExecutor::fireTimer(const std::shared_ptr<Timer>& t) {
  {
    std::lock_guard lock(mutex_);
    t->key.reset();
    if (t->cancelled.load(std::memory_order_acquire)) return;
    if (t->interval > 0) {
      int64_t next = t->due + t->interval;
      // Late by a whole interval or more (the queue was busy): no burst of
      // catch-up fires, the timer goes on at its next slot.
      if (next <= now_) next = t->due + t->interval * ((now_ - t->due) / t->interval + 1);
      t->due = next;
      t->key = enqueueLocked(t->lane, next, [this, t] { fireTimer(t); });
    }
  }
  t->handler();
}

void VirtualTimeExecutor::cancelTimer(Timer& t) {
  Event dropped;  // destroyed after the lock is released
  std::lock_guard lock(mutex_);
  if (!t.key) return;
  auto it = events_.find(*t.key);
  if (it != events_.end()) {
    dropped = std::move(it->second);
    events_.erase(it);
  }
  t.key.reset();
}

void VirtualTimeExecutor::detached(std::function<void()> fn) {
  enqueue(std::make_shared<Lane>("detached", nullptr, false), now(), std::move(fn));
}

double VirtualTimeExecutor::absoluteSeconds() { return kStartAbsoluteSeconds + double(now() - start_) * 1e-9; }

double VirtualTimeExecutor::mediaSeconds() { return double(now()) * 1e-9; }

std::chrono::system_clock::time_point VirtualTimeExecutor::wallNow() {
  const int64_t ns = now() - start_;
  const auto base = std::chrono::system_clock::time_point(
      std::chrono::seconds(int64_t(kStartAbsoluteSeconds + kAbsoluteEpochOffset)));
  return base + std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(ns));
}

void VirtualTimeExecutor::sleepFor(std::chrono::nanoseconds d) {
  if (isDrivingThread()) {
    advanceBy(d);
    return;
  }
  std::unique_lock lock(mutex_);
  const int64_t target = now_ + d.count();
  ++sleepers_;
  timeMoved_.wait(lock, [&] { return now_ >= target; });
  --sleepers_;
}

size_t VirtualTimeExecutor::sleepingThreads() const {
  std::lock_guard lock(mutex_);
  return sleepers_;
}

}  // namespace trovix
