#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "Platform/dispatch/SerialQueue.h"
#include "Platform/media/Clocks.h"

namespace trovix {

// Deterministic time for tests. While installed, it is both the dispatcher that
// new serial queues bind to and the source of every clock. Nothing runs on its
// own: the test's thread (the driving thread, the one that called install(),
// normally the Qt main thread) runs queued items and timer fires when it calls
// runUntilIdle(), advanceBy() or advanceTo(). Work happens in (virtual time,
// order queued) order, so two identical runs give identical results.
//
// - Queue items posted with async() are due at the current virtual time.
// - Timers fire exactly when due (leeway only matters in real time); a fire that
//   could not run on time because its queue was busy runs late once and the
//   timer goes on at its next slot.
// - MainThread::post() while installed delivers onto a virtual "main" queue of
//   this executor, so runUntilIdle() also runs main-thread work (continuations of
//   coroutines, hops to published state) in order with everything else.
// - sync()/drain()/runAndWait on a virtual queue from the driving thread run the
//   executor (at the current time) until that item ran; from another thread they
//   block until the driving thread runs it.
// - sleepFor() on the driving thread advances virtual time, running whatever
//   falls due meanwhile; on another thread it waits until the driving thread has
//   moved time far enough.
// - A queue whose item is on the driving thread's stack is busy: nothing else of
//   it runs until that item returns, so serial order holds under nesting.
class VirtualTimeExecutor final : public Dispatcher,
                                  public TimeSource,
                                  public std::enable_shared_from_this<VirtualTimeExecutor> {
 public:
  // Virtual host time at installation: 1000 s, far from zero so that
  // subtractions never go negative by accident.
  static constexpr int64_t kDefaultStartNanos = 1'000'000'000'000;

  // Creates an executor and installs it as Dispatcher::current() and as the
  // clock source; the calling thread becomes the driving thread.
  static std::shared_ptr<VirtualTimeExecutor> install(int64_t startNanos = kDefaultStartNanos);
  // Restores real threads and real clocks. Queues made meanwhile stay bound to
  // the executor they were made on.
  static void uninstall();
  // The installed executor, if any.
  static std::shared_ptr<VirtualTimeExecutor> installed();

  explicit VirtualTimeExecutor(int64_t startNanos = kDefaultStartNanos);
  ~VirtualTimeExecutor() override;

  // Virtual host time in nanoseconds.
  int64_t now() const;

  // Runs every item due at the current time, including items they queue, until
  // nothing is due. Returns how many items ran.
  size_t runUntilIdle();
  // Moves time forward event by event up to `hostNanos` (never backwards),
  // running each item as its time arrives; returns how many ran.
  size_t advanceTo(int64_t hostNanos);
  size_t advanceBy(std::chrono::nanoseconds d) { return advanceTo(now() + d.count()); }
  // Jumps to the earliest pending item and runs it; false when none is pending.
  bool runNext();
  // Runs items one by one, moving time as they need, until `done()` holds or
  // nothing is due before `timeout` of virtual time has passed; returns done().
  // Tests await a coroutine this way: runUntil([&] { return task.isReady(); }).
  bool runUntil(const std::function<bool()>& done, std::chrono::nanoseconds timeout = std::chrono::seconds(60));

  // Queues `fn` on `q` at virtual time `hostNanos` (simulated sources stamp and
  // deliver their buffers this way). A time in the past means now.
  void postAt(SerialQueue& q, int64_t hostNanos, std::function<void()> fn);
  // Queues `fn` on the virtual main queue (what MainThread::post does now).
  void postMain(std::function<void()> fn);
  // Runs `fn` on the virtual main queue and returns once it ran.
  void runAndWaitMain(std::function<void()> fn);
  // A timer on the virtual main queue (what MainThread::startTimer makes now).
  std::shared_ptr<QueueTimer> startMainTimer(QueueTimer::Duration first, QueueTimer::Duration interval,
                                             std::function<void()> handler);
  // True on the driving thread outside any serial-queue item.
  bool onMainContext() const;
  bool isDrivingThread() const { return std::this_thread::get_id() == driver_; }

  // Threads other than the driving one blocked in sleepFor() (tests use it to
  // know that such a thread has reached its sleep before moving time).
  size_t sleepingThreads() const;

  // Items queued, due now or later (cancelled timers excluded).
  size_t pendingCount() const;
  std::optional<int64_t> nextEventTime() const;

  // Dispatcher
  void* attach(SerialQueue& q) override;
  void detach(SerialQueue& q) override;
  void post(SerialQueue& q, std::function<void()> fn) override;
  void runAndWait(SerialQueue& q, std::function<void()> fn) override;
  std::shared_ptr<QueueTimer> startTimer(std::shared_ptr<SerialQueue> q, QueueTimer::Duration first,
                                         QueueTimer::Duration interval, QueueTimer::Duration leeway,
                                         std::function<void()> handler) override;
  void detached(std::function<void()> fn) override;

  // TimeSource
  int64_t hostNanos() override { return now(); }
  double absoluteSeconds() override;
  double mediaSeconds() override;
  std::chrono::system_clock::time_point wallNow() override;
  void sleepFor(std::chrono::nanoseconds d) override;

  struct Lane;  // one queue's place in the executor (also the main queue)
  struct Timer;

 private:
  using Key = std::pair<int64_t, uint64_t>;  // (due time, order queued)
  struct Event {
    std::shared_ptr<Lane> lane;
    std::function<void()> fn;
  };

  void enqueue(const std::shared_ptr<Lane>& lane, int64_t due, std::function<void()> fn);  // locks
  Key enqueueLocked(const std::shared_ptr<Lane>& lane, int64_t due, std::function<void()> fn);
  // Runs the first runnable event due no later than `limit`; moves time to its
  // due time. With `only`, runs only that lane's events.
  bool runOne(int64_t limit, const Lane* only = nullptr);
  void runLaneUntil(const std::shared_ptr<Lane>& lane, const bool& done);
  bool isBusy(const Lane& lane) const;
  std::shared_ptr<QueueTimer> startTimerOn(std::shared_ptr<Lane> lane, std::shared_ptr<SerialQueue> q,
                                           QueueTimer::Duration first, QueueTimer::Duration interval,
                                           std::function<void()> handler);
  void fireTimer(const std::shared_ptr<Timer>& t);
  void cancelTimer(Timer& t);

  mutable std::mutex mutex_;
  std::condition_variable timeMoved_;
  int64_t now_;
  const int64_t start_;
  uint64_t nextSeq_ = 0;
  size_t sleepers_ = 0;
  std::map<Key, Event> events_;
  std::shared_ptr<Lane> main_;
  std::map<Lane*, std::shared_ptr<Lane>> lanes_;  // the lanes of live queues
  std::thread::id driver_;
  friend struct Timer;
};

}  // namespace trovix
