#include "Platform/capture/DeviceNotifications.h"

#include <vector>

#include "Platform/dispatch/MainThread.h"

namespace trovix {

DeviceNotifications::Token DeviceNotifications::observe(DeviceNotification::Kind kind, Observer observer) {
  std::lock_guard lock(*mutex_);
  Token t = next_++;
  (*observers_)[t] = Entry{kind, std::make_shared<Observer>(std::move(observer))};
  return t;
}

void DeviceNotifications::remove(Token token) {
  std::lock_guard lock(*mutex_);
  observers_->erase(token);
}

void DeviceNotifications::post(DeviceNotification notification) {
  // Observers are looked up when the delivery runs, so one removed meanwhile
  // is skipped. The shared state outlives this object if a delivery is queued.
  MainThread::post([mutex = mutex_, observers = observers_, n = std::move(notification)] {
    std::vector<Token> tokens;
    {
      std::lock_guard lock(*mutex);
      for (const auto& [token, entry] : *observers)
        if (entry.kind == n.kind) tokens.push_back(token);
    }
    for (Token t : tokens) {
      std::shared_ptr<Observer> o;
      {
        std::lock_guard lock(*mutex);
        auto it = observers->find(t);
        if (it == observers->end()) continue;
        o = it->second.observer;
      }
      (*o)(n);
    }
  });
}

}  // namespace trovix
