#include "ScreenRecorder/core/devices/AudioPropertyWatcher.h"

#include "Platform/capture/Platform.h"
#include "ScreenRecorder/core/devices/CoreAudioInputDevice.h"

namespace trovix {

AudioPropertyWatcher::AudioPropertyWatcher(std::shared_ptr<AudioHardware> hardware, AudioObjectID object,
                                           AudioHardware::Property property)
    : hardware_(std::move(hardware)), object_(object), property_(property) {}

AudioPropertyWatcher::~AudioPropertyWatcher() {
  if (token_) hardware_->removePropertyListener(*token_);
}

void AudioPropertyWatcher::start(std::function<void()> onChange) {
  if (token_) return;
  token_ = hardware_->addPropertyListener(object_, property_, std::move(onChange));
}

AudioDeviceListWatcher::AudioDeviceListWatcher(std::shared_ptr<AudioHardware> hardware)
    : watcher_(std::move(hardware), AudioHardware::kSystemObject, AudioHardware::Property::Devices) {}

DeviceSampleRateWatcher::DeviceSampleRateWatcher(std::shared_ptr<AudioHardware> hardware, AudioObjectID device)
    : watcher_(std::move(hardware), device, AudioHardware::Property::NominalSampleRate) {}

std::unique_ptr<DeviceSampleRateWatcher> DeviceSampleRateWatcher::make(std::shared_ptr<AudioHardware> hardware,
                                                                       const QString& deviceUID) {
  for (const auto& device : CoreAudioInputDevice::listAll(*hardware)) {
    if (device.uid == deviceUID) {
      return std::unique_ptr<DeviceSampleRateWatcher>(new DeviceSampleRateWatcher(std::move(hardware), device.id));
    }
  }
  return nullptr;
}

std::unique_ptr<DeviceSampleRateWatcher> DeviceSampleRateWatcher::make(const QString& deviceUID) {
  return make(Platform::current()->audio, deviceUID);
}

}  // namespace trovix
