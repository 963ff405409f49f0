#pragma once
#include <QString>
#include <cstdint>
#include <vector>

#include "Platform/audio_hw/AudioHardware.h"

namespace trovix {

// An input-capable device of the audio hardware layer.
struct CoreAudioInputDevice {
  uint32_t id = 0;
  QString uid;   // the same string the capture framework uses as unique id
  QString name;
  int channelCount = 0;  // input channels summed over every input stream, 1 or more

  // Every device with input channels whose UID and name can be read, in the
  // system's order; no sorting, no de-duplication. Failed queries leave a
  // device out silently.
  static std::vector<CoreAudioInputDevice> listAll(AudioHardware& hardware);
  static std::vector<CoreAudioInputDevice> listAll();

  friend bool operator==(const CoreAudioInputDevice&, const CoreAudioInputDevice&) = default;
};

}  // namespace trovix
