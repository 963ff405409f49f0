#include "ScreenRecorder/audio_routing/SystemOutputClockWatcher.h"

#include <cmath>

#include "Platform/capture/Platform.h"

namespace trovix {

// Shared with the listeners, which hold it weakly.
struct SystemOutputClockWatcher::State : std::enable_shared_from_this<State> {
  std::shared_ptr<AudioHardware> hw;
  std::function<void()> onChange;
  std::optional<AudioObjectID> watchedDeviceID;
  std::optional<AudioHardware::ListenerToken> rateToken;
  std::optional<AudioHardware::ListenerToken> defaultToken;

  void changed() {
    if (onChange) {
      auto callback = onChange;  // the callback may stop the watcher
      callback();
    }
  }

  void removeRateListener() {
    if (watchedDeviceID && rateToken) hw->removePropertyListener(*rateToken);
    rateToken.reset();
    watchedDeviceID.reset();
  }

  void retargetRateListener() {
    const auto device = hw->defaultSystemOutputDevice();
    if (!device || *device == AudioHardware::kUnknownObject) {
      if (watchedDeviceID) removeRateListener();
      return;
    }
    if (watchedDeviceID == device) return;
    removeRateListener();
    std::weak_ptr<State> weak = weak_from_this();
    const auto token = hw->addPropertyListener(*device, AudioHardware::Property::NominalSampleRate, [weak] {
      if (auto self = weak.lock()) self->changed();
    });
    if (token) {
      rateToken = token;
      watchedDeviceID = device;
    }
  }
};

SystemOutputClockWatcher::SystemOutputClockWatcher(std::shared_ptr<AudioHardware> hardware)
    : state_(std::make_shared<State>()) {
  state_->hw = std::move(hardware);
}

SystemOutputClockWatcher::SystemOutputClockWatcher() : SystemOutputClockWatcher(Platform::current()->audio) {}

SystemOutputClockWatcher::~SystemOutputClockWatcher() { stop(); }

void SystemOutputClockWatcher::start(std::function<void()> onChange) {
  if (state_->onChange) return;
  state_->onChange = std::move(onChange);
  std::weak_ptr<State> weak = state_;
  state_->defaultToken = state_->hw->addPropertyListener(
      AudioHardware::kSystemObject, AudioHardware::Property::DefaultSystemOutputDevice, [weak] {
        if (auto self = weak.lock()) {
          self->retargetRateListener();
          self->changed();
        }
      });
  state_->retargetRateListener();
}

void SystemOutputClockWatcher::stop() {
  if (state_->defaultToken) state_->hw->removePropertyListener(*state_->defaultToken);
  state_->defaultToken.reset();
  state_->removeRateListener();
  state_->onChange = nullptr;
}

std::optional<AudioObjectID> SystemOutputClockWatcher::watchedDeviceID() const { return state_->watchedDeviceID; }

std::optional<SystemOutputClock> SystemOutputClockWatcher::current(AudioHardware& hw) {
  const auto device = hw.defaultSystemOutputDevice();
  if (!device || *device == AudioHardware::kUnknownObject) return std::nullopt;
  const auto uid = hw.deviceUID(*device);
  const auto rate = hw.nominalSampleRate(*device);
  if (!uid || !rate || !(*rate > 0)) return std::nullopt;
  return SystemOutputClock{*uid, *rate};
}

std::optional<SystemOutputClock> SystemOutputClockWatcher::current() { return current(Platform::audio()); }

std::optional<std::string> SystemOutputClockWatcher::currentOutputDeviceName(AudioHardware& hw) {
  const auto device = hw.defaultSystemOutputDevice();
  if (!device || *device == AudioHardware::kUnknownObject) return std::nullopt;
  return hw.deviceName(*device);
}

QString SystemOutputClockWatcher::format(double rate) {
  const double k = rate / 1000.0;
  return k == std::round(k) ? QString::asprintf("%.0f kHz", k) : QString::asprintf("%.1f kHz", k);
}

std::optional<std::string> SystemOutputClockWatcher::changeSentence(const SystemOutputClock& atStart,
                                                                  const SystemOutputClock& now) {
  if (now == atStart) return std::nullopt;
  if (now.sampleRate == atStart.sampleRate) {
    return "The default output device changed mid-recording. The recording is unaffected, but you may not be hearing "
           "it through the device you expect.";
  }
  return "Your output device's sample rate changed mid-recording (" + std::to_string(int64_t(atStart.sampleRate)) +
         "Hz \u2192 " + std::to_string(int64_t(now.sampleRate)) +
         "Hz). The recording is unaffected, and the sound server converts what you're hearing to the new rate.";
}

}  // namespace trovix
