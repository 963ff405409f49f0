#include "Platform/dispatch/SerialQueue.h"

#include <mutex>

#include "Platform/dispatch/QueueContext.h"
#include "Platform/dispatch/ThreadDispatcher.h"

namespace trovix {
namespace {

thread_local SerialQueue* tCurrentQueue = nullptr;

std::mutex& installMutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<Dispatcher>& installedDispatcher() {
  static std::shared_ptr<Dispatcher> d;
  return d;
}

}  // namespace

QueueContextScope::QueueContextScope(SerialQueue* q) : previous_(tCurrentQueue) { tCurrentQueue = q; }
QueueContextScope::~QueueContextScope() { tCurrentQueue = previous_; }

std::shared_ptr<SerialQueue> SerialQueue::create(std::string label) {
  return std::shared_ptr<SerialQueue>(new SerialQueue(std::move(label), Dispatcher::current()));
}

SerialQueue::SerialQueue(std::string label, std::shared_ptr<Dispatcher> d)
    : label_(std::move(label)), dispatcher_(std::move(d)) {
  state_ = dispatcher_->attach(*this);
}

SerialQueue::~SerialQueue() { dispatcher_->detach(*this); }

void SerialQueue::async(std::function<void()> fn) { dispatcher_->post(*this, std::move(fn)); }

void SerialQueue::runAndWait(std::function<void()> fn) {
  if (isCurrent()) {
    fn();
    return;
  }
  dispatcher_->runAndWait(*this, std::move(fn));
}

bool SerialQueue::isCurrent() const { return tCurrentQueue == this; }

SerialQueue* SerialQueue::current() { return tCurrentQueue; }

std::shared_ptr<Dispatcher> Dispatcher::current() {
  std::lock_guard lock(installMutex());
  if (auto& d = installedDispatcher()) return d;
  return ThreadDispatcher::shared();
}

std::shared_ptr<Dispatcher> Dispatcher::install(std::shared_ptr<Dispatcher> d) {
  std::lock_guard lock(installMutex());
  auto previous = installedDispatcher();
  installedDispatcher() = std::move(d);
  return previous ? previous : ThreadDispatcher::shared();
}

}  // namespace trovix
