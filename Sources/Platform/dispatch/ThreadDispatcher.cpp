#include "Platform/dispatch/ThreadDispatcher.h"

#include <pthread.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "Platform/dispatch/ItemRing.h"
#include "Platform/dispatch/Latch.h"
#include "Platform/dispatch/QueueContext.h"
#include "Platform/dispatch/TimerState.h"

namespace trovix {
namespace {

using Clock = std::chrono::steady_clock;  // CLOCK_MONOTONIC: the host clock

// One queue's worker thread and its pending items.
struct WorkerQueue {
  std::mutex mutex;
  std::condition_variable wake;
  ItemRing items;
  SerialQueue* owner = nullptr;  // cleared when the queue object goes away first
  bool stopping = false;
  bool deleteOnExit = false;  // the queue was destroyed from its own thread
  std::thread thread;
  std::thread::id threadId;

  void run(std::string name) {
    pthread_setname_np(pthread_self(), name.c_str());
    std::unique_lock lock(mutex);
    for (;;) {
      wake.wait(lock, [this] { return !items.empty() || stopping; });
      if (items.empty()) break;
      std::function<void()> fn = items.pop();
      SerialQueue* q = owner;
      lock.unlock();
      {
        QueueContextScope scope(q);
        fn();
        fn = nullptr;  // captures die on the queue, before the next item
      }
      lock.lock();
    }
    bool selfDelete = deleteOnExit;
    lock.unlock();
    if (selfDelete) delete this;
  }
};

// A timer of the real dispatcher. `key` and scheduling are guarded by the
// timer thread's mutex.
struct HostTimer final : QueueTimer::State {
  std::shared_ptr<SerialQueue> queue;
  std::function<void()> handler;
  int64_t interval = 0;
  std::pair<int64_t, uint64_t> key{};
  bool scheduled = false;
  std::atomic<bool> firePending{false};
  // Keeps the timer alive while its fire waits on the queue. The fire item then
  // captures only a raw pointer, which std::function stores without allocating.
  std::shared_ptr<HostTimer> pendingSelf;

  void fire() {
    std::shared_ptr<HostTimer> self = std::move(pendingSelf);
    firePending.store(false, std::memory_order_release);
    if (!cancelled.load(std::memory_order_acquire)) handler();
  }

 protected:
  void onCancel() override;
};

// One thread that waits for the next due timer and posts its fire onto the
// timer's queue. A fire still waiting on its queue is not queued twice: a late
// timer fires once and then goes on at its next slot, as a dispatch timer does.
class HostTimerThread {
 public:
  static HostTimerThread& shared() {
    static HostTimerThread* t = new HostTimerThread;  // never destroyed
    return *t;
  }

  void schedule(const std::shared_ptr<HostTimer>& t, int64_t due) {
    std::lock_guard lock(mutex_);
    insert(t, due);
    wake_.notify_one();
  }

  void remove(HostTimer& t) {
    std::shared_ptr<HostTimer> dropped;  // released outside the lock
    std::lock_guard lock(mutex_);
    if (!t.scheduled) return;
    auto it = timers_.find(t.key);
    if (it != timers_.end()) {
      dropped = std::move(it->second);
      timers_.erase(it);
    }
    t.scheduled = false;
    wake_.notify_one();
  }

  static int64_t nowNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
  }

 private:
  HostTimerThread() {
    std::thread([this] { loop(); }).detach();
  }

  void insert(const std::shared_ptr<HostTimer>& t, int64_t due) {
    t->key = {due, nextSeq_++};
    t->scheduled = true;
    timers_.emplace(t->key, t);
  }

  void loop() {
    pthread_setname_np(pthread_self(), "trovix.timers");
    std::unique_lock lock(mutex_);
    for (;;) {
      if (timers_.empty()) {
        wake_.wait(lock);
        continue;
      }
      auto it = timers_.begin();
      const int64_t due = it->first.first;
      const int64_t now = nowNanos();
      if (due > now) {
        wake_.wait_until(lock, Clock::time_point(std::chrono::nanoseconds(due)));
        continue;
      }
      // A repeating timer goes back in under its next time in the same map
      // node: a fire allocates nothing.
      auto node = timers_.extract(it);
      std::shared_ptr<HostTimer> t = node.mapped();
      t->scheduled = false;
      if (t->cancelled.load(std::memory_order_acquire)) continue;
      if (t->interval > 0) {
        int64_t next = due + t->interval;
        if (next <= now) next = due + t->interval * ((now - due) / t->interval + 1);
        node.key() = {next, nextSeq_++};
        t->key = node.key();
        t->scheduled = true;
        timers_.insert(std::move(node));
      }
      if (!t->firePending.exchange(true, std::memory_order_acq_rel)) {
        HostTimer* raw = t.get();
        raw->pendingSelf = t;
        SerialQueue& queue = *raw->queue;  // the timer holds its queue
        lock.unlock();
        queue.async([raw] { raw->fire(); });
        t.reset();
        lock.lock();
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::map<std::pair<int64_t, uint64_t>, std::shared_ptr<HostTimer>> timers_;
  uint64_t nextSeq_ = 0;
};

void HostTimer::onCancel() { HostTimerThread::shared().remove(*this); }

WorkerQueue& workerOf(void* state) { return *static_cast<WorkerQueue*>(state); }

}  // namespace

std::string threadNameForLabel(const std::string& label) {
  constexpr size_t kMax = 15;
  if (label.size() <= kMax) return label;
  return label.substr(label.size() - kMax);
}

std::shared_ptr<ThreadDispatcher> ThreadDispatcher::shared() {
  static auto* d = new std::shared_ptr<ThreadDispatcher>(std::make_shared<ThreadDispatcher>());
  return *d;
}

void* ThreadDispatcher::attach(SerialQueue& q) {
  auto* w = new WorkerQueue;
  w->owner = &q;
  std::lock_guard lock(w->mutex);  // publishes threadId before any post reads it
  w->thread = std::thread([w, name = threadNameForLabel(q.label())] { w->run(name); });
  w->threadId = w->thread.get_id();
  return w;
}

void ThreadDispatcher::detach(SerialQueue& q) {
  WorkerQueue& w = workerOf(stateOf(q));
  std::unique_lock lock(w.mutex);
  w.stopping = true;
  w.owner = nullptr;
  w.wake.notify_one();
  if (std::this_thread::get_id() == w.threadId) {
    // The last reference went away inside one of the queue's own items: the
    // worker finishes what is queued and frees itself.
    w.deleteOnExit = true;
    w.thread.detach();
    return;
  }
  lock.unlock();
  w.thread.join();
  delete &w;
}

void ThreadDispatcher::post(SerialQueue& q, std::function<void()> fn) {
  WorkerQueue& w = workerOf(stateOf(q));
  std::lock_guard lock(w.mutex);
  w.items.push(std::move(fn));
  w.wake.notify_one();
}

void ThreadDispatcher::runAndWait(SerialQueue& q, std::function<void()> fn) {
  WorkerQueue& w = workerOf(stateOf(q));
  if (std::this_thread::get_id() == w.threadId) {
    fn();
    return;
  }
  Latch latch;
  post(q, [&fn, &latch] {
    fn();
    latch.open();
  });
  latch.wait();
}

std::shared_ptr<QueueTimer> ThreadDispatcher::startTimer(std::shared_ptr<SerialQueue> q, QueueTimer::Duration first,
                                                         QueueTimer::Duration interval, QueueTimer::Duration,
                                                         std::function<void()> handler) {
  auto t = std::make_shared<HostTimer>();
  t->queue = std::move(q);
  t->handler = std::move(handler);
  t->interval = std::max<int64_t>(0, interval.count());
  HostTimerThread::shared().schedule(t, HostTimerThread::nowNanos() + std::max<int64_t>(0, first.count()));
  return std::make_shared<QueueTimer>(t);
}

void ThreadDispatcher::detached(std::function<void()> fn) {
  std::thread([fn = std::move(fn)]() mutable {
    pthread_setname_np(pthread_self(), "trovix.detached");
    fn();
  }).detach();
}

}  // namespace trovix
