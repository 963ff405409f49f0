#include "Platform/dispatch/MainThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <thread>

#include "Platform/dispatch/VirtualTimeExecutor.h"

namespace trovix {
namespace {

// The thread that ran static initialisation: the main thread when there is no
// Qt application object (command-line tools).
const std::thread::id kInitialThread = std::this_thread::get_id();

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
  QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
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
  QMetaObject::invokeMethod(app, std::move(fn), Qt::BlockingQueuedConnection);
}

bool MainThread::isCurrent() {
  if (auto v = VirtualTimeExecutor::installed()) return v->onMainContext();
  if (QCoreApplication* app = QCoreApplication::instance()) return QThread::currentThread() == app->thread();
  return std::this_thread::get_id() == kInitialThread;
}

}  // namespace trovix
