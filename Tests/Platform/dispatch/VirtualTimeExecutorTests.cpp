#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "Platform/dispatch/MainThread.h"
#include "Platform/dispatch/SerialQueue.h"
#include "Platform/dispatch/VirtualTimeExecutor.h"
#include "Platform/media/Clocks.h"

namespace trovix {
namespace {

using namespace std::chrono_literals;
using ns = std::chrono::nanoseconds;

class VirtualTime : public ::testing::Test {
 protected:
  void SetUp() override { exec = VirtualTimeExecutor::install(); }
  void TearDown() override { VirtualTimeExecutor::uninstall(); }
  int64_t since0() const { return exec->now() - VirtualTimeExecutor::kDefaultStartNanos; }
  std::shared_ptr<VirtualTimeExecutor> exec;
};

TEST_F(VirtualTime, InstallsItselfAsClockAndDispatcher) {
  EXPECT_EQ(Dispatcher::current(), exec);
  EXPECT_EQ(Clocks::hostNanos(), VirtualTimeExecutor::kDefaultStartNanos);
  const double abs0 = Clocks::absoluteTime();
  const auto wall0 = Clocks::wallNow();
  exec->advanceBy(1500ms);
  EXPECT_EQ(Clocks::hostNanos(), VirtualTimeExecutor::kDefaultStartNanos + 1'500'000'000);
  EXPECT_DOUBLE_EQ(Clocks::absoluteTime() - abs0, 1.5);
  EXPECT_EQ(Clocks::wallNow() - wall0, std::chrono::milliseconds(1500));
  VirtualTimeExecutor::uninstall();
  EXPECT_NE(Dispatcher::current(), exec);
  EXPECT_NE(&Clocks::source(), static_cast<TimeSource*>(exec.get()));
  exec = VirtualTimeExecutor::install();  // for TearDown
}

TEST_F(VirtualTime, NothingRunsUntilTheTestDrivesIt) {
  auto q = SerialQueue::create("v.q");
  std::vector<int> ran;
  q->async([&] {
    ran.push_back(1);
    q->async([&] { ran.push_back(3); });  // queued by an item: same pass
  });
  q->async([&] { ran.push_back(2); });
  EXPECT_TRUE(ran.empty());
  EXPECT_EQ(exec->pendingCount(), 2u);
  EXPECT_EQ(exec->runUntilIdle(), 3u);
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(since0(), 0);  // running does not move time
}

TEST_F(VirtualTime, PostAtRunsEachItemAtItsTimeInTimeOrder) {
  auto a = SerialQueue::create("v.a");
  auto b = SerialQueue::create("v.b");
  const int64_t t0 = exec->now();
  std::vector<std::pair<std::string, int64_t>> trace;
  auto note = [&](std::string what) { return [&, what] { trace.emplace_back(what, Clocks::hostNanos() - t0); }; };
  exec->postAt(*a, t0 + 30, note("a30"));
  exec->postAt(*b, t0 + 10, note("b10"));
  exec->postAt(*a, t0 + 10, note("a10"));
  exec->postAt(*a, t0 - 50, note("past"));  // in the past: due now
  EXPECT_EQ(exec->nextEventTime(), t0);
  exec->advanceTo(t0 + 20);
  EXPECT_EQ(exec->now(), t0 + 20);
  exec->advanceTo(t0 + 5);  // never backwards
  EXPECT_EQ(exec->now(), t0 + 20);
  EXPECT_TRUE(exec->runNext());
  EXPECT_FALSE(exec->runNext());
  using P = std::pair<std::string, int64_t>;
  EXPECT_EQ(trace, (std::vector<P>{{"past", 0}, {"b10", 10}, {"a10", 10}, {"a30", 30}}));
}

struct TimerCase {
  const char* name;
  ns first, interval, leeway, runFor;
  std::vector<int64_t> fires;  // ns after start
};

void PrintTo(const TimerCase& c, std::ostream* os) { *os << c.name; }

class VirtualTimerSchedule : public VirtualTime, public ::testing::WithParamInterface<TimerCase> {};

// Virtual timers fire exactly on schedule: leeway allows lateness in real time
// only.
TEST_P(VirtualTimerSchedule, FiresExactlyWhenDue) {
  const TimerCase& c = GetParam();
  auto q = SerialQueue::create("v.timer");
  std::vector<int64_t> fires;
  const int64_t t0 = exec->now();
  bool onQueue = true;
  auto t = QueueTimer::start(q, c.first, c.interval, c.leeway, [&] {
    fires.push_back(exec->now() - t0);
    onQueue = onQueue && q->isCurrent();
  });
  exec->advanceBy(c.runFor);
  EXPECT_EQ(fires, c.fires);
  EXPECT_TRUE(onQueue);
  t->cancel();
  EXPECT_EQ(exec->pendingCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Schedules, VirtualTimerSchedule,
    ::testing::Values(
        // The frame-rate guard: first after 0.25 s, then every second.
        TimerCase{"guard", 250ms, 1s, 0ns, 3300ms, {250'000'000, 1'250'000'000, 2'250'000'000, 3'250'000'000}},
        // The screen pacer at 30 fps: at once, then every 1e9/30 ns, 2 ms leeway.
        TimerCase{"pacer30", 0ns, ns(33'333'333), 2ms, ns(100'000'000), {0, 33'333'333, 66'666'666, 99'999'999}},
        TimerCase{"oneShot", 40ms, 0ns, 0ns, 1s, {40'000'000}},
        TimerCase{"notYet", 40ms, 10ms, 0ns, ns(39'999'999), {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VirtualTime, CancelStopsFiresAlsoFromInsideTheHandler) {
  auto q = SerialQueue::create("v.cancel");
  int fires = 0;
  std::shared_ptr<QueueTimer> t;
  t = QueueTimer::start(q, 0ns, 10ms, 0ns, [&] {
    if (++fires == 3) t->cancel();
  });
  exec->advanceBy(1s);
  EXPECT_EQ(fires, 3);
  EXPECT_TRUE(t->isCancelled());

  int other = 0;
  auto u = QueueTimer::start(q, 5ms, 5ms, 0ns, [&] { ++other; });
  exec->advanceBy(12ms);
  u->cancel();
  exec->advanceBy(1s);
  EXPECT_EQ(other, 2);
  EXPECT_EQ(exec->pendingCount(), 0u);
}

TEST_F(VirtualTime, WeakOwnerGoneSkipsFires) {
  struct Owner {
    int ticks = 0;
  };
  auto q = SerialQueue::create("v.weak");
  auto owner = std::make_shared<Owner>();
  auto t = QueueTimer::start<Owner>(q, 0ns, 10ms, 2ms, owner, [](Owner& o) { ++o.ticks; });
  exec->advanceBy(25ms);  // fires at 0, 10, 20
  EXPECT_EQ(owner->ticks, 3);
  std::weak_ptr<Owner> watch = owner;
  owner.reset();
  EXPECT_TRUE(watch.expired());
  exec->advanceBy(100ms);  // fires keep coming and do nothing
  EXPECT_FALSE(t->isCancelled());
  EXPECT_GT(exec->pendingCount(), 0u);
}

// A fire that could not run on time (its queue was busy for 3.5 intervals)
// runs once, late, and the timer goes on at its next slot: no burst.
TEST_F(VirtualTime, BusyQueueMakesOneLateFireNotABurst) {
  auto q = SerialQueue::create("v.busy");
  std::vector<int64_t> fires;
  const int64_t t0 = exec->now();
  auto t = QueueTimer::start(q, 0ns, 10ms, 0ns, [&] { fires.push_back((exec->now() - t0) / 1'000'000); });
  exec->runUntilIdle();  // fire at 0
  exec->postAt(*q, t0 + 5'000'000, [] { Clocks::sleepFor(35ms); });  // busy 5..40 ms
  exec->advanceTo(t0 + 75'000'000);
  EXPECT_EQ(fires, (std::vector<int64_t>{0, 40, 50, 60, 70}));
}

TEST_F(VirtualTime, SleepOnTheDrivingThreadAdvancesTimeAndRunsWhatFallsDue) {
  auto q = SerialQueue::create("v.sleep");
  auto other = SerialQueue::create("v.other");
  const int64_t t0 = exec->now();
  std::vector<std::string> order;
  exec->postAt(*other, t0 + 1'000'000, [&] { order.push_back("other@1ms"); });
  exec->postAt(*q, t0 + 1'000'000, [&] { order.push_back("q@1ms"); });
  q->async([&] {
    order.push_back("sleep");
    Clocks::sleepFor(2ms);  // q is busy: its own later item waits
    order.push_back("woke");
  });
  exec->runUntilIdle();
  EXPECT_EQ(order, (std::vector<std::string>{"sleep", "other@1ms", "woke", "q@1ms"}));
  EXPECT_EQ(exec->now(), t0 + 2'000'000);
}

TEST_F(VirtualTime, SyncAndDrainRunTheExecutorUntilTheirItemRan) {
  auto a = SerialQueue::create("v.a");
  auto b = SerialQueue::create("v.b");
  std::vector<std::string> order;
  a->async([&] { order.push_back("a1"); });
  b->async([&] { order.push_back("b1"); });
  a->async([&] { order.push_back("a2"); });
  a->drain();
  EXPECT_EQ(order, (std::vector<std::string>{"a1", "b1", "a2"}));
  // A queue item may wait on another queue; the waiting queue stays serial.
  const int v = a->sync([&] {
    a->async([&] { order.push_back("a-later"); });
    return b->sync([&] {
      order.push_back("b-inner");
      return 42;
    });
  });
  EXPECT_EQ(v, 42);
  EXPECT_EQ(order.back(), "b-inner");
  exec->runUntilIdle();
  EXPECT_EQ(order.back(), "a-later");
}

TEST_F(VirtualTime, MainThreadPostsRunThroughTheExecutor) {
  auto q = SerialQueue::create("v.main");
  std::vector<std::string> order;
  EXPECT_TRUE(MainThread::isCurrent());
  q->async([&] {
    EXPECT_FALSE(MainThread::isCurrent());
    order.push_back("queue");
    MainThread::post([&] {
      EXPECT_TRUE(MainThread::isCurrent());
      order.push_back("main");
    });
  });
  MainThread::post([&] { order.push_back("main-first"); });
  EXPECT_TRUE(order.empty());
  exec->runUntilIdle();
  EXPECT_EQ(order, (std::vector<std::string>{"queue", "main-first", "main"}));

  // From a queue item, runAndWait hops to main and back.
  const bool sawMain = q->sync([&] {
    bool onMain = false;
    MainThread::runAndWait([&] { onMain = MainThread::isCurrent(); });
    return onMain;
  });
  EXPECT_TRUE(sawMain);
}

TEST_F(VirtualTime, AnotherThreadWaitsForTheDrivingThread) {
  auto q = SerialQueue::create("v.cross");
  std::atomic<int> result{0};
  std::atomic<bool> slept{false};
  std::thread other([&] {
    result = q->sync([] { return 7; });
    Clocks::sleepFor(5ms);  // waits until the driving thread moves time
    slept = true;
  });
  while (result.load() == 0) {
    exec->runUntilIdle();
    std::this_thread::yield();
  }
  while (exec->sleepingThreads() == 0) std::this_thread::yield();
  exec->advanceBy(4ms);
  EXPECT_FALSE(slept.load());
  exec->advanceBy(1ms);
  other.join();
  EXPECT_TRUE(slept.load());
}

TEST_F(VirtualTime, DetachedTasksRunOnTheExecutor) {
  bool ran = false;
  runDetached([&] { ran = true; });
  EXPECT_FALSE(ran);
  exec->runUntilIdle();
  EXPECT_TRUE(ran);
}

TEST_F(VirtualTime, DestroyingAQueueRunsItsDueItems) {
  int ran = 0;
  {
    auto q = SerialQueue::create("v.gone");
    q->async([&] { ++ran; });
    q->async([&] { ++ran; });
  }
  EXPECT_EQ(ran, 2);
}

// A small world of queues, timers, simulated sources, main-thread hops and
// detached work, whose trace must be the same run after run.
std::vector<std::string> runWorld() {
  auto exec = VirtualTimeExecutor::install();
  std::vector<std::string> trace;
  auto stamp = [&](const std::string& s) {
    trace.push_back(std::to_string(Clocks::hostNanos() - VirtualTimeExecutor::kDefaultStartNanos) + " " + s);
  };
  {
    auto video = SerialQueue::create("video");
    auto audio = SerialQueue::create("audio");
    auto control = SerialQueue::create("control");
    auto pacer = QueueTimer::start(video, 0ns, ns(33'333'333), 2ms, [&] { stamp("tick"); });
    auto guard = QueueTimer::start(control, 250ms, 1s, 0ns, [&] { stamp("guard"); });
    for (int i = 0; i < 30; ++i) {
      const int64_t t = exec->now() + int64_t(i) * 21'333'333 + (i % 3) * 1'000'000;
      exec->postAt(*audio, t, [&, i] {
        stamp("audio" + std::to_string(i));
        if (i % 7 == 0) MainThread::post([&, i] { stamp("main" + std::to_string(i)); });
        if (i % 11 == 0) runDetached([&, i] { stamp("detached" + std::to_string(i)); });
      });
      exec->postAt(*video, t + 5'000'000, [&, i] {
        stamp("frame" + std::to_string(i));
        if (i % 5 == 0) control->async([&, i] { stamp("control" + std::to_string(i)); });
      });
    }
    exec->advanceBy(1300ms);
    audio->drain();
    pacer->cancel();
    guard->cancel();
  }
  VirtualTimeExecutor::uninstall();
  return trace;
}

TEST(VirtualTimeDeterminism, IdenticalRunsGiveIdenticalTraces) {
  const auto first = runWorld();
  const auto second = runWorld();
  EXPECT_EQ(first, second);
  EXPECT_GT(first.size(), 100u);
  // Spot checks of the ordering rules.
  auto pos = [&](const std::string& s) { return std::find(first.begin(), first.end(), s) - first.begin(); };
  EXPECT_LT(pos("0 tick"), pos("0 audio0"));              // timer armed first, same time: first
  EXPECT_LT(pos("0 audio0"), pos("0 main0"));             // main hop after the item that posted it
  EXPECT_LT(pos("0 main0"), pos("0 detached0"));          // both queued by audio0, in that order
  EXPECT_LT(pos("5000000 frame0"), pos("5000000 control0"));
  EXPECT_NE(std::find(first.begin(), first.end(), "250000000 guard"), first.end());
}

}  // namespace
}  // namespace trovix

namespace trovix {
namespace {

TEST_F(VirtualTime, MainThreadTimerFiresOnTheMainQueueExactly) {
  std::vector<int64_t> fires;
  bool onMain = true;
  const int64_t t0 = exec->now();
  auto watchdog = MainThread::startTimer(2s, 2s, [&] {
    fires.push_back(exec->now() - t0);
    onMain = onMain && MainThread::isCurrent();
  });
  exec->advanceBy(6500ms);
  EXPECT_EQ(fires, (std::vector<int64_t>{2'000'000'000, 4'000'000'000, 6'000'000'000}));
  EXPECT_TRUE(onMain);
  watchdog.reset();  // the last handle: cancelled
  exec->advanceBy(10s);
  EXPECT_EQ(fires.size(), 3u);
  EXPECT_EQ(exec->pendingCount(), 0u);
}

}  // namespace
}  // namespace trovix
