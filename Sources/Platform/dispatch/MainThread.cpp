#include "Platform/dispatch/MainThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "Platform/dispatch/TimerState.h"
#include "Platform/dispatch/VirtualTimeExecutor.h"

namespace trovix {
namespace {

// The thread that ran static initialisation: the main thread when there is no
// Qt application object (command-line tools).
const std::thread::id kInitialThread = std::this_thread::get_id();

// Work posted to the Qt event loop waits here, behind our own lock, and each
// posted event takes the oldest item. The closures themselves thus pass between
// threads under a lock that the thread sanitizer sees (Qt's event queue is not
// instrumented), and order is kept across posting threads.
struct MainInbox {
  std::mutex mutex;
  std::deque<std::function<void()>> items;

  static MainInbox& shared() {
    static auto* inbox = new MainInbox;  // never destroyed: posts may come during exit
    return *inbox;
  }
  void push(std::function<void()> fn) {
    std::lock_guard lock(mutex);
    items.push_back(std::move(fn));
  }
  static void runOldest() {
    MainInbox& inbox = shared();
    std::function<void()> fn;
    {
      std::lock_guard lock(inbox.mutex);
      if (inbox.items.empty()) return;
      fn = std::move(inbox.items.front());
      inbox.items.pop_front();
    }
    fn();
  }
};

// A main-thread timer on real threads: a queue timer on a private queue whose
// fires hop to the main thread. At most one hop waits on the main thread at a
// time (a busy main thread gets one late fire, not a burst), and every hop
// checks the cancel flag before it calls the handler.
struct MainTimer final : QueueTimer::State {
  std::function<void()> handler;
  std::atomic<bool> hopPending{false};
  std::shared_ptr<QueueTimer> ticker;  // set once, before the first fire can hop

  void hop(const std::shared_ptr<MainTimer>& self) {
    if (hopPending.exchange(true, std::memory_order_acq_rel)) return;
    MainThread::post([self] {
      self->hopPending.store(false, std::memory_order_release);
      if (!self->cancelled.load(std::memory_order_acquire)) self->handler();
    });
  }

 protected:
  void onCancel() override { ticker->cancel(); }
};

// Used only while no virtual-time executor is installed, so it runs on real
// threads. Never destroyed: timers may outlive static destruction.
std::shared_ptr<SerialQueue> mainTimerQueue() {
  static auto* q = new std::shared_ptr<SerialQueue>(SerialQueue::create("trovix.mainTimers"));
  return *q;
}

}  // namespace

std::shared_ptr<QueueTimer> MainThread::startTimer(std::chrono::nanoseconds firstFire,
                                                   std::chrono::nanoseconds interval,
                                                   std::function<void()> handler) {
  if (auto v = VirtualTimeExecutor::installed()) return v->startMainTimer(firstFire, interval, std::move(handler));
  auto t = std::make_shared<MainTimer>();
  t->handler = std::move(handler);
  std::weak_ptr<MainTimer> weak = t;
  // The ticker holds the main timer weakly: the handle owns it.
  t->ticker = QueueTimer::start(mainTimerQueue(), firstFire, interval, std::chrono::nanoseconds(0), [weak] {
    if (auto self = weak.lock()) self->hop(self);
  });
  return std::make_shared<QueueTimer>(t);
}

void MainThread::post(std::function<void()> fn) {
  if (auto v = VirtualTimeExecutor::installed()) {
    v->postMain(std::move(fn));
    return;
  }
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) {
    // No event loop to post to; without one there is nothing else to wait for.
    fn();
    return;
  }
  MainInbox::shared().push(std::move(fn));
  QMetaObject::invokeMethod(app, [] { MainInbox::runOldest(); }, Qt::QueuedConnection);
}

void MainThread::runAndWait(std::function<void()> fn) {
  if (auto v = VirtualTimeExecutor::installed()) {
    v->runAndWaitMain(std::move(fn));
    return;
  }
  if (isCurrent()) {
    fn();
    return;
  }
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) {
    fn();
    return;
  }
  std::mutex doneMutex;
  std::condition_variable doneCv;
  bool done = false;
  post([&] {
    fn();
    std::lock_guard lock(doneMutex);
    done = true;
    doneCv.notify_all();
  });
  std::unique_lock lock(doneMutex);
  doneCv.wait(lock, [&] { return done; });
}

bool MainThread::isCurrent() {
  if (auto v = VirtualTimeExecutor::installed()) return v->onMainContext();
  if (QCoreApplication* app = QCoreApplication::instance()) return QThread::currentThread() == app->thread();
  return std::this_thread::get_id() == kInitialThread;
}

}  // namespace trovix
