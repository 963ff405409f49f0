#include "Platform/dispatch/MainThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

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

}  // namespace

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
