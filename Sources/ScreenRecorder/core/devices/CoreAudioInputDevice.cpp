#include "ScreenRecorder/core/devices/CoreAudioInputDevice.h"

#include <algorithm>
#include <limits>

#include "Platform/capture/Platform.h"

namespace trovix {

std::vector<CoreAudioInputDevice> CoreAudioInputDevice::listAll(AudioHardware& hardware) {
  std::vector<CoreAudioInputDevice> result;
  for (AudioObjectID id : hardware.devices()) {
    const auto streams = hardware.streamConfiguration(id, AudioHardware::Scope::Input);
    if (!streams || streams->empty()) continue;
    int64_t sum = 0;
    for (uint32_t channels : *streams) sum += channels;
    if (sum < 1) continue;  // output only
    const auto uid = hardware.deviceUID(id);
    if (!uid) continue;
    const auto name = hardware.deviceName(id);
    if (!name) continue;
    result.push_back({id, QString::fromStdString(*uid), QString::fromStdString(*name),
                      int(std::min<int64_t>(sum, std::numeric_limits<int>::max()))});
  }
  return result;
}

std::vector<CoreAudioInputDevice> CoreAudioInputDevice::listAll() { return listAll(Platform::audio()); }

}  // namespace trovix
