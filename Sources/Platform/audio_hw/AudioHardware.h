#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Platform/audio_hw/AudioBufferList.h"

namespace trovix {

using AudioObjectID = uint32_t;

// How a device is attached.
enum class TransportType : uint32_t {
  Unknown = 0,
  BuiltIn,
  Virtual,
  USB,
  Bluetooth,
  HDMI,
  DisplayPort,
  PCI,
  Aggregate,
};

// The audio hardware layer: the system's devices, their properties, the default
// output devices, property listeners and I/O procs.
//
// Every read can fail; a failed read gives nullopt (or an empty list) and is
// treated by callers as absent, never as an error. Setters return false when
// the hardware refuses. Reads and setters are thread-safe and synchronous.
class AudioHardware {
 public:
  static constexpr AudioObjectID kUnknownObject = 0;
  static constexpr AudioObjectID kSystemObject = 1;

  enum class Scope { Input, Output };

  // What a listener watches. Devices, DefaultOutputDevice and
  // DefaultSystemOutputDevice are properties of kSystemObject; NominalSampleRate
  // is a property of a device.
  enum class Property { Devices, DefaultOutputDevice, DefaultSystemOutputDevice, NominalSampleRate };

  struct BufferFrameSizeRange {
    uint32_t minimum = 0;
    uint32_t maximum = 0;
  };

  using ListenerToken = uint64_t;
  using IOProcID = uint64_t;
  // Runs on the device's real-time I/O thread once per cycle. `input` holds
  // the device's input streams (empty for an output-only device); `output` the
  // output streams, handed out zeroed; what the proc writes there is played.
  // Must not block or allocate.
  using IOProc = void (*)(AudioObjectID device, const AudioTimeStamp& now, const AudioBufferList& input,
                          AudioBufferList& output, void* clientData);

  virtual ~AudioHardware() = default;

  // Whether the system's audio service answers now. A service that stops has
  // no devices; when it comes back its devices appear again. Both are told
  // to the listeners of Devices.
  virtual bool isServiceRunning() { return true; }

  // The system's device list, in the system's order.
  virtual std::vector<AudioObjectID> devices() = 0;
  virtual std::optional<std::string> deviceUID(AudioObjectID device) = 0;
  virtual std::optional<std::string> deviceName(AudioObjectID device) = 0;
  // Channels of each stream of one direction (the stream configuration);
  // nullopt when unreadable, empty when the device has no stream there.
  virtual std::optional<std::vector<uint32_t>> streamConfiguration(AudioObjectID device, Scope scope) = 0;
  virtual std::optional<TransportType> transportType(AudioObjectID device) = 0;

  // Nominal sample rate. A set may take effect later: read it back (and
  // listen) to know when it did.
  virtual std::optional<double> nominalSampleRate(AudioObjectID device) = 0;
  virtual bool setNominalSampleRate(AudioObjectID device, double rate) = 0;

  virtual std::optional<uint32_t> bufferFrameSize(AudioObjectID device) = 0;
  virtual bool setBufferFrameSize(AudioObjectID device, uint32_t frames) = 0;
  virtual std::optional<BufferFrameSizeRange> bufferFrameSizeRange(AudioObjectID device) = 0;

  // The device ordinary sound plays on.
  virtual std::optional<AudioObjectID> defaultOutputDevice() = 0;
  virtual bool setDefaultOutputDevice(AudioObjectID device) = 0;
  // The device alert sounds play on (a separate setting).
  virtual std::optional<AudioObjectID> defaultSystemOutputDevice() = 0;
  virtual bool setDefaultSystemOutputDevice(AudioObjectID device) = 0;

  // Calls `onChange` on the main thread after every change of `property` of
  // `object`; nullopt when the listener cannot be installed. After
  // removePropertyListener returns on the main thread, it is not called again.
  virtual std::optional<ListenerToken> addPropertyListener(AudioObjectID object, Property property,
                                                           std::function<void()> onChange) = 0;
  virtual bool removePropertyListener(ListenerToken token) = 0;

  // I/O procs. `clientData` is not retained. After stopIOProc or
  // destroyIOProc returns, no cycle of that proc runs (also when called from
  // inside the proc, where the current cycle is the last).
  virtual std::optional<IOProcID> createIOProc(AudioObjectID device, IOProc proc, void* clientData) = 0;
  virtual bool startIOProc(AudioObjectID device, IOProcID proc) = 0;
  virtual bool stopIOProc(AudioObjectID device, IOProcID proc) = 0;
  virtual bool destroyIOProc(AudioObjectID device, IOProcID proc) = 0;
  // Whether an I/O proc can run at a rate other than its device's nominal
  // rate, the system converting between the two (a sound server resamples
  // the streams of its clients). Where it cannot, a proc runs at its
  // device's rate.
  virtual bool convertsIOProcRates() { return false; }
  // The rate a proc's buffers carry from its next start; false where the
  // hardware does not convert or refuses the rate.
  virtual bool setIOProcSampleRate(AudioObjectID /*device*/, IOProcID /*proc*/, double /*rate*/) { return false; }

  // Sum of the channels of every stream of one direction; 0 when unreadable.
  uint32_t channelCount(AudioObjectID device, Scope scope) {
    uint32_t sum = 0;
    if (auto streams = streamConfiguration(device, scope))
      for (uint32_t c : *streams) sum += c;
    return sum;
  }
};

}  // namespace trovix
