#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "Platform/dispatch/SerialQueue.h"
#include "Platform/dispatch/ThreadDispatcher.h"

namespace trovix {
namespace {

TEST(SerialQueue, RunsItemsInOrderOffTheCallersThread) {
  auto q = SerialQueue::create("test.order");
  EXPECT_EQ(q->label(), "test.order");
  std::vector<int> seen;
  std::atomic<bool> onCaller{false};
  const auto caller = std::this_thread::get_id();
  for (int i = 0; i < 200; ++i)
    q->async([&, i] {
      if (std::this_thread::get_id() == caller) onCaller = true;
      seen.push_back(i);
    });
  q->drain();
  ASSERT_EQ(seen.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(seen[size_t(i)], i);
  EXPECT_FALSE(onCaller);
}

TEST(SerialQueue, KnowsWhichQueueIsRunning) {
  auto a = SerialQueue::create("test.a");
  auto b = SerialQueue::create("test.b");
  EXPECT_EQ(SerialQueue::current(), nullptr);
  EXPECT_FALSE(a->isCurrent());
  auto [inA, aCurrent, bCurrent] = a->sync([&] {
    return std::tuple(SerialQueue::current(), a->isCurrent(), b->isCurrent());
  });
  EXPECT_EQ(inA, a.get());
  EXPECT_TRUE(aCurrent);
  EXPECT_FALSE(bCurrent);
}

TEST(SerialQueue, SyncReturnsTheValueAndSeesEarlierItems) {
  auto q = SerialQueue::create("test.sync");
  int counter = 0;
  for (int i = 0; i < 50; ++i) q->async([&] { ++counter; });
  EXPECT_EQ(q->sync([&] { return counter; }), 50);
  EXPECT_EQ(q->sync([] { return std::string("done"); }), "done");
}

TEST(SerialQueue, SyncAndDrainFromTheQueueItselfRunInline) {
  auto q = SerialQueue::create("test.inline");
  std::vector<std::string> order;
  const int inner = q->sync([&] {
    order.push_back("outer");
    q->drain();  // would deadlock if queued behind the running item
    order.push_back("after drain");
    return q->sync([&] {
      order.push_back("inner");
      return 7;
    });
  });
  EXPECT_EQ(inner, 7);
  EXPECT_EQ(order, (std::vector<std::string>{"outer", "after drain", "inner"}));
}

// Many producers post at once; each producer's drain must find all of its own
// items already run, in its own order. Also the ThreadSanitizer workout.
TEST(SerialQueue, DrainOrderingUnderManyProducers) {
  constexpr int kProducers = 8;
  constexpr int kItems = 2000;
  auto q = SerialQueue::create("test.stress");
  std::vector<int> ranPerProducer(kProducers, 0);  // only touched on the queue
  std::vector<int> lastSeq(kProducers, -1);
  std::atomic<int> outOfOrder{0};
  std::atomic<int> drainedEarly{0};
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kItems; ++i) {
        q->async([&, p, i] {
          if (lastSeq[size_t(p)] != i - 1) ++outOfOrder;
          lastSeq[size_t(p)] = i;
          ++ranPerProducer[size_t(p)];
        });
        if (i % 500 == 499) {
          q->drain();
          if (q->sync([&] { return ranPerProducer[size_t(p)]; }) < i + 1) ++drainedEarly;
        }
      }
      q->drain();
      if (q->sync([&] { return ranPerProducer[size_t(p)]; }) != kItems) ++drainedEarly;
    });
  }
  for (auto& t : producers) t.join();
  EXPECT_EQ(outOfOrder.load(), 0);
  EXPECT_EQ(drainedEarly.load(), 0);
}

TEST(SerialQueue, DestructionFinishesQueuedWork) {
  std::atomic<int> ran{0};
  {
    auto q = SerialQueue::create("test.destroy");
    q->async([] { std::this_thread::sleep_for(std::chrono::milliseconds(5)); });
    for (int i = 0; i < 100; ++i) q->async([&] { ++ran; });
  }
  EXPECT_EQ(ran.load(), 100);
}

TEST(SerialQueue, LastReferenceDroppedInsideItsOwnItem) {
  auto q = SerialQueue::create("test.selfdrop");
  std::promise<int> finished;
  std::atomic<int> ran{0};
  q->async([keep = q, &ran] { ++ran; });  // holds the queue until this item ends
  q->async([&] { finished.set_value(++ran); });
  q.reset();
  auto f = finished.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(f.get(), 2);
}

TEST(SerialQueue, WorkerThreadCarriesTheLabel) {
  struct Case {
    std::string label;
    std::string thread;
  };
  const std::vector<Case> cases = {
      {"short", "short"},
      {"exactly15chars!", "exactly15chars!"},
      {"com.screenrecorder.videoOutput", "der.videoOutput"},
      {"com.screenrecorder.sessionControl", ".sessionControl"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(threadNameForLabel(c.label), c.thread);
    auto q = SerialQueue::create(c.label);
    const std::string name = q->sync([] {
      char buf[32] = {};
      pthread_getname_np(pthread_self(), buf, sizeof buf);
      return std::string(buf);
    });
    EXPECT_EQ(name, c.thread) << c.label;
  }
}

TEST(RunDetached, RunsOnAnotherThread) {
  std::promise<std::thread::id> where;
  runDetached([&] { where.set_value(std::this_thread::get_id()); });
  auto f = where.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_NE(f.get(), std::this_thread::get_id());
}

}  // namespace
}  // namespace trovix

#include "Platform/dispatch/ItemRing.h"

namespace trovix {
namespace {

// Pushes and pops interleaved so that the ring wraps, then grows while wrapped:
// order must hold throughout.
TEST(ItemRing, KeepsFifoOrderAcrossWrapAndGrowth) {
  ItemRing ring;
  std::vector<int> out;
  int next = 0;
  auto push = [&](int n) {
    for (int i = 0; i < n; ++i) ring.push([&out, v = next++] { out.push_back(v); });
  };
  auto pop = [&](int n) {
    for (int i = 0; i < n; ++i) ring.pop()();
  };
  push(12);
  pop(10);  // head near the end of the first 16 slots
  push(14);  // wraps, then fills the ring: 16 items
  push(5);   // grows while wrapped
  EXPECT_EQ(ring.size(), 21u);
  pop(21);
  EXPECT_TRUE(ring.empty());
  ASSERT_EQ(out.size(), 31u);
  for (int i = 0; i < 31; ++i) EXPECT_EQ(out[size_t(i)], i);
}

}  // namespace
}  // namespace trovix
