#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "../../../bench/support/AllocationCounter.h"
#include "Platform/dispatch/SerialQueue.h"
#include "Platform/media/Clocks.h"

// Real-time timers: only bounds that cannot flake (never earlier than asked,
// eventually fires, never fires after cancel). Exact timing is checked in
// virtual time (VirtualTimeExecutorTests).

namespace trovix {
namespace {

using namespace std::chrono_literals;
using ns = std::chrono::nanoseconds;

// Waits (in real time, generously) until `pred` holds.
template <class P>
bool eventually(P pred) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(QueueTimer, OneShotFiresOnceOnItsQueueNoEarlierThanAsked) {
  auto q = SerialQueue::create("test.timer.once");
  const int64_t started = RealTimeSource().hostNanos();
  std::atomic<int64_t> firedAt{0};
  std::atomic<int> fires{0};
  std::atomic<bool> onQueue{false};
  auto t = QueueTimer::start(q, 20ms, 0ns, 2ms, [&] {
    firedAt = RealTimeSource().hostNanos();
    onQueue = q->isCurrent();
    ++fires;
  });
  ASSERT_TRUE(eventually([&] { return fires.load() == 1; }));
  EXPECT_GE(firedAt.load() - started, 20'000'000);
  EXPECT_TRUE(onQueue);
  std::this_thread::sleep_for(30ms);
  q->drain();
  EXPECT_EQ(fires.load(), 1);
}

TEST(QueueTimer, RepeatsUntilCancelledAndNeverFiresAfterCancel) {
  auto q = SerialQueue::create("test.timer.repeat");
  std::atomic<int> fires{0};
  constexpr int64_t kInterval = 2'000'000;
  const int64_t started = RealTimeSource().hostNanos();
  auto t = QueueTimer::start(q, 0ns, ns(kInterval), 2ms, [&] { ++fires; });
  ASSERT_TRUE(eventually([&] { return fires.load() >= 3; }));
  // Cancelled on the queue, so no handler is half-way: none may start after.
  const int64_t elapsed = q->sync([&] {
    t->cancel();
    return RealTimeSource().hostNanos() - started;
  });
  EXPECT_TRUE(t->isCancelled());
  const int atCancel = fires.load();
  // Never more fires than grid slots that have come (none early, no bursts).
  EXPECT_LE(atCancel, elapsed / kInterval + 1);
  std::this_thread::sleep_for(20ms);
  q->drain();
  EXPECT_EQ(fires.load(), atCancel);
}

TEST(QueueTimer, CancelInsideTheHandlerStopsFurtherFires) {
  auto q = SerialQueue::create("test.timer.selfcancel");
  std::atomic<int> fires{0};
  std::shared_ptr<QueueTimer> t;
  std::promise<void> armed;
  auto armedFuture = armed.get_future().share();
  t = QueueTimer::start(q, 0ns, 1ms, 0ns, [&, armedFuture] {
    armedFuture.wait();
    if (++fires == 3) t->cancel();
  });
  armed.set_value();
  ASSERT_TRUE(eventually([&] { return fires.load() >= 3; }));
  std::this_thread::sleep_for(20ms);
  q->drain();
  EXPECT_EQ(fires.load(), 3);
}

TEST(QueueTimer, DroppingTheLastHandleStopsTheTimer) {
  auto q = SerialQueue::create("test.timer.drop");
  std::atomic<int> fires{0};
  auto t = QueueTimer::start(q, 0ns, 1ms, 0ns, [&] { ++fires; });
  ASSERT_TRUE(eventually([&] { return fires.load() >= 1; }));
  q->sync([&] { t.reset(); });
  const int atDrop = fires.load();
  std::this_thread::sleep_for(20ms);
  q->drain();
  EXPECT_EQ(fires.load(), atDrop);
}

// While the queue is blocked far longer than the interval, fires do not pile
// up: at most one waits behind the blocking item.
TEST(QueueTimer, LateFiresCoalesceInsteadOfBursting) {
  auto q = SerialQueue::create("test.timer.coalesce");
  std::atomic<int> fires{0};
  auto t = QueueTimer::start(q, 0ns, 2ms, 0ns, [&] { ++fires; });
  ASSERT_TRUE(eventually([&] { return fires.load() >= 1; }));
  std::promise<int> burst;
  q->async([&] {
    std::this_thread::sleep_for(60ms);  // about 30 intervals
    const int before = fires.load();
    // Queued behind whatever fire is already waiting: no new fire can be queued
    // until that one starts.
    q->async([&, before] { burst.set_value(fires.load() - before); });
  });
  auto f = burst.get_future();
  ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
  EXPECT_LE(f.get(), 1);
  t->cancel();
}

// A repeating timer costs no heap allocation per fire (neither on the timer
// thread nor on its queue): the level meters and watchdogs fire for a whole
// take. Counted process-wide over windows of 50 fires; another thread's
// allocation could spoil one window, so one clean window out of five is
// required (a timer that allocates per fire never gets one).
TEST(QueueTimer, RepeatingFiresAllocateNothing) {
  if (!bench::kCountsAllocations) GTEST_SKIP() << "allocations are not counted under ThreadSanitizer";
  auto q = SerialQueue::create("test.timer.alloc");
  std::atomic<int> fires{0};
  auto t = QueueTimer::start(q, 0ns, 1ms, 0ns, [&] { ++fires; });
  ASSERT_TRUE(eventually([&] { return fires.load() >= 20; }));
  long cleanest = -1;
  for (int window = 0; window < 5 && cleanest != 0; ++window) {
    const int from = fires.load();
    const long before = bench::heapAllocations();
    ASSERT_TRUE(eventually([&] { return fires.load() >= from + 50; }));
    const long used = bench::heapAllocations() - before;
    if (cleanest < 0 || used < cleanest) cleanest = used;
  }
  EXPECT_EQ(cleanest, 0) << "heap allocations in the cleanest window of 50 fires";
  t->cancel();
}

TEST(QueueTimer, WeakOwnerGoneSkipsTheHandler) {
  struct Owner {
    std::atomic<int> ticks{0};
  };
  auto q = SerialQueue::create("test.timer.weak");
  auto owner = std::make_shared<Owner>();
  std::atomic<int> attempts{0};
  std::weak_ptr<Owner> weak = owner;
  auto t = QueueTimer::start<Owner>(q, 0ns, 1ms, 0ns, weak, [](Owner& o) { ++o.ticks; });
  auto counter = QueueTimer::start(q, 0ns, 1ms, 0ns, [&] { ++attempts; });
  ASSERT_TRUE(eventually([&] { return owner->ticks.load() >= 2; }));
  std::weak_ptr<Owner> watch = owner;
  q->sync([&] { owner.reset(); });
  EXPECT_TRUE(watch.expired());  // the timer did not keep its owner alive
  const int afterGone = attempts.load();
  ASSERT_TRUE(eventually([&] { return attempts.load() >= afterGone + 3; }));
  t->cancel();
  counter->cancel();
}

}  // namespace
}  // namespace trovix

#include <QCoreApplication>
#include <QThread>

#include "Platform/dispatch/MainThread.h"

namespace trovix {
namespace {

// Real main-thread timer: fires run on the Qt main thread while its loop turns,
// and none runs after cancel.
TEST(MainThreadTimer, FiresOnTheQtMainThreadUntilCancelled) {
  int fires = 0;
  bool onMain = true;
  std::shared_ptr<QueueTimer> t = MainThread::startTimer(0ns, 1ms, [&] {
    onMain = onMain && QThread::currentThread() == QCoreApplication::instance()->thread();
    ++fires;
  });
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (fires < 3 && std::chrono::steady_clock::now() < deadline) QCoreApplication::processEvents();
  ASSERT_GE(fires, 3);
  EXPECT_TRUE(onMain);
  t->cancel();
  const int atCancel = fires;
  const auto until = std::chrono::steady_clock::now() + 20ms;
  while (std::chrono::steady_clock::now() < until) QCoreApplication::processEvents();
  EXPECT_EQ(fires, atCancel);
}

}  // namespace
}  // namespace trovix
