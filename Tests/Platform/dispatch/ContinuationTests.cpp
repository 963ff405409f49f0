#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <thread>

#include "Platform/dispatch/Continuation.h"
#include "Platform/dispatch/MainThread.h"
#include "Platform/dispatch/QueueTasks.h"
#include "Platform/dispatch/SerialQueue.h"
#include "Platform/dispatch/VirtualTimeExecutor.h"
#include "Platform/media/Clocks.h"

namespace trovix {
namespace {

struct Seen {
  int resumedBodies = 0;
  bool onMain = false;
};

QCoro::Task<int> awaitValue(Continuation<int> c, Seen* seen) {
  const int v = co_await c;
  seen->onMain = MainThread::isCurrent();
  ++seen->resumedBodies;
  co_return v;
}

TEST(Continuation, BridgesAQueueCallbackToAMainThreadTask) {
  auto q = SerialQueue::create("cont.real");
  Seen seen;
  Continuation<int> c;
  auto task = awaitValue(c, &seen);
  q->async([c] { c.resume(42); });
  EXPECT_EQ(QCoro::waitFor(task), 42);
  EXPECT_TRUE(seen.onMain);
  EXPECT_EQ(seen.resumedBodies, 1);
}

TEST(Continuation, ResumedBeforeItIsAwaitedGoesOnWithoutSuspending) {
  Continuation<std::string> c;
  EXPECT_TRUE(c.resume("early"));
  EXPECT_TRUE(c.isResumed());
  auto task = [](Continuation<std::string> c) -> QCoro::Task<std::string> { co_return co_await c; }(c);
  EXPECT_TRUE(task.isReady());  // no event loop turn needed
  EXPECT_EQ(QCoro::waitFor(task), "early");
}

class ContinuationVirtual : public ::testing::Test {
 protected:
  void SetUp() override { exec = VirtualTimeExecutor::install(); }
  void TearDown() override { VirtualTimeExecutor::uninstall(); }
  std::shared_ptr<VirtualTimeExecutor> exec;
};

TEST_F(ContinuationVirtual, ResumedExactlyOnceSecondResumeIgnored) {
  Seen seen;
  Continuation<int> c;
  auto task = awaitValue(c, &seen);
  EXPECT_FALSE(task.isReady());
  EXPECT_TRUE(c.resume(1));
  EXPECT_FALSE(task.isReady());  // continues on the main queue, when the executor runs
#ifdef NDEBUG
  EXPECT_FALSE(c.resume(2));
#else
  EXPECT_DEATH(c.resume(2), "exactly once");
#endif
  exec->runUntilIdle();
  ASSERT_TRUE(task.isReady());
  EXPECT_EQ(QCoro::waitFor(task), 1);
  EXPECT_EQ(seen.resumedBodies, 1);
  EXPECT_TRUE(seen.onMain);
}

TEST_F(ContinuationVirtual, VoidContinuationThroughWithContinuation) {
  auto q = SerialQueue::create("cont.void");
  bool stopped = false;
  auto task = [](std::shared_ptr<SerialQueue> q, bool* stopped) -> QCoro::Task<void> {
    co_await withContinuation<void>([&](Continuation<void> c) {
      q->async([c, stopped] {
        *stopped = true;
        c.resume();
      });
    });
  }(q, &stopped);
  EXPECT_FALSE(task.isReady());
  exec->runUntilIdle();
  EXPECT_TRUE(stopped);
  EXPECT_TRUE(task.isReady());
}

// A task that waits on a timer in virtual time: runUntil moves time only as far
// as the task needs.
TEST_F(ContinuationVirtual, RunUntilAwaitsATaskAcrossVirtualTime) {
  using namespace std::chrono_literals;
  auto q = SerialQueue::create("cont.timer");
  std::shared_ptr<QueueTimer> timer;
  auto task = [](std::shared_ptr<SerialQueue> q, std::shared_ptr<QueueTimer>* timer) -> QCoro::Task<int64_t> {
    co_return co_await withContinuation<int64_t>([&](Continuation<int64_t> c) {
      *timer = QueueTimer::start(q, 250ms, 0ns, 0ns, [c] { c.resume(Clocks::hostNanos()); });
    });
  }(q, &timer);
  const int64_t t0 = exec->now();
  auto never = QueueTimer::start(q, 0ns, 1s, 0ns, [] {});  // keeps events coming
  EXPECT_TRUE(exec->runUntil([&] { return task.isReady(); }));
  EXPECT_EQ(QCoro::waitFor(task), t0 + 250'000'000);
  EXPECT_EQ(exec->now(), t0 + 250'000'000);
  EXPECT_FALSE(exec->runUntil([] { return false; }, 10s));
  EXPECT_LE(exec->now(), t0 + 250'000'000 + 10'000'000'000);
}

TEST_F(ContinuationVirtual, QueueTasksRunOnTheirQueueAndResumeOnMain) {
  auto q = SerialQueue::create("cont.tasks");
  std::vector<std::string> order;
  q->async([&] { order.push_back("earlier"); });
  auto drained = [](SerialQueue& q, std::vector<std::string>* order) -> QCoro::Task<void> {
    co_await drainQueue(q);
    order->push_back("drained");
  }(*q, &order);
  auto value = runOnQueue(*q, [&] {
    order.push_back("computed");
    return q->isCurrent() ? 5 : -1;
  });
  auto detachedValue = runDetachedTask([] { return std::string("bg"); });
  EXPECT_FALSE(drained.isReady());
  exec->runUntilIdle();
  ASSERT_TRUE(drained.isReady() && value.isResumed() && detachedValue.isResumed());
  EXPECT_EQ(QCoro::waitFor(value), 5);
  EXPECT_EQ(QCoro::waitFor(detachedValue), "bg");
  EXPECT_EQ(order, (std::vector<std::string>{"earlier", "computed", "drained"}));
}

TEST(QueueTasks, RealQueueRoundTrip) {
  auto q = SerialQueue::create("cont.realtasks");
  auto where = runOnQueue(*q, [] { return std::this_thread::get_id(); });
  EXPECT_NE(QCoro::waitFor(where), std::this_thread::get_id());
  auto d = drainQueue(*q);
  QCoro::waitFor(d);
  auto bg = runDetachedTask([] { return 3; });
  EXPECT_EQ(QCoro::waitFor(bg), 3);
}

}  // namespace
}  // namespace trovix
