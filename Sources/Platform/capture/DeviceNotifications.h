#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "Platform/capture/CaptureDevice.h"
#include "Platform/capture/CaptureSession.h"

namespace trovix {

// An event about capture hardware or the screens.
struct DeviceNotification {
  enum class Kind { DeviceConnected, DeviceDisconnected, SessionRuntimeError, ScreenParametersChanged };
  Kind kind = Kind::DeviceConnected;
  std::shared_ptr<CaptureDevice> device;    // connected / disconnected
  std::shared_ptr<CaptureSession> session;  // runtime error
  std::optional<PlatformError> error;       // runtime error, when the backend has one
};

// The notification centre of the capture backends. Observers run on the main
// thread (MainThread::post), for any sender, in the order they were added.
// Thread-safe: backends post from any thread.
class DeviceNotifications {
 public:
  using Token = uint64_t;
  using Observer = std::function<void(const DeviceNotification&)>;

  Token observe(DeviceNotification::Kind kind, Observer observer);
  // After remove returns (on the main thread) the observer is not called again.
  void remove(Token token);
  // Queues delivery to every observer of the notification's kind.
  void post(DeviceNotification notification);

 private:
  struct Entry {
    DeviceNotification::Kind kind;
    std::shared_ptr<Observer> observer;
  };
  std::shared_ptr<std::mutex> mutex_ = std::make_shared<std::mutex>();
  std::shared_ptr<std::map<Token, Entry>> observers_ = std::make_shared<std::map<Token, Entry>>();
  Token next_ = 1;
};

}  // namespace trovix
