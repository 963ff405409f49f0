#pragma once
#include <functional>
#include <memory>
#include <QString>
#include <optional>

#include "Platform/audio_hw/AudioHardware.h"

namespace trovix {

// One listener on one audio hardware property, installed at most once and
// removed when the watcher goes. `onChange` runs on the main thread.
class AudioPropertyWatcher {
 public:
  AudioPropertyWatcher(std::shared_ptr<AudioHardware> hardware, AudioObjectID object, AudioHardware::Property property);
  ~AudioPropertyWatcher();
  AudioPropertyWatcher(const AudioPropertyWatcher&) = delete;
  AudioPropertyWatcher& operator=(const AudioPropertyWatcher&) = delete;

  // Installs the listener unless one is installed; a refused listener is not
  // retried here (a later start tries again).
  void start(std::function<void()> onChange);
  bool isListening() const { return token_.has_value(); }
  AudioObjectID object() const { return object_; }

 private:
  std::shared_ptr<AudioHardware> hardware_;
  AudioObjectID object_;
  AudioHardware::Property property_;
  std::optional<AudioHardware::ListenerToken> token_;
};

// The system's audio device list. The recorder keeps one for its whole life.
class AudioDeviceListWatcher {
 public:
  explicit AudioDeviceListWatcher(std::shared_ptr<AudioHardware> hardware);
  void start(std::function<void()> onChange) { watcher_.start(std::move(onChange)); }
  bool isListening() const { return watcher_.isListening(); }

 private:
  AudioPropertyWatcher watcher_;
};

// One input device's nominal sample rate.
class DeviceSampleRateWatcher {
 public:
  // A watcher for the listed input device with this UID (exact match), or
  // nothing when no such device is listed.
  static std::unique_ptr<DeviceSampleRateWatcher> make(std::shared_ptr<AudioHardware> hardware,
                                                       const QString& deviceUID);
  static std::unique_ptr<DeviceSampleRateWatcher> make(const QString& deviceUID);

  void start(std::function<void()> onChange) { watcher_.start(std::move(onChange)); }
  bool isListening() const { return watcher_.isListening(); }
  AudioObjectID deviceID() const { return watcher_.object(); }

 private:
  DeviceSampleRateWatcher(std::shared_ptr<AudioHardware> hardware, AudioObjectID device);
  AudioPropertyWatcher watcher_;
};

}  // namespace trovix
