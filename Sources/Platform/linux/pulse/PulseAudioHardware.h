#pragma once
#include <map>
#include <memory>
#include <mutex>

#include "Platform/audio_hw/AudioHardware.h"
#include "Platform/linux/pulse/PulseConnection.h"

namespace trovix {

class PulseIOProc;

// The audio hardware service on the sound server. Every sink is a device with
// its channels as output and its monitor (what is played to it) as input;
// every other source is an input-only device. A device's UID is its sink or
// source name and its id stays the same for that name. The default output and
// the default system output are both the server's default sink.
//
// The server has no per-device buffer size: the buffer frame size is what the
// device's I/O procs use per cycle (480 frames unless set, within 32..8192).
// Sample rates are fixed when a sink or source is made, so a rate can only be
// "set" to the one it has; an I/O proc may still run at another rate, the
// server resampling its streams.
class PulseAudioHardware final : public AudioHardware {
 public:
  explicit PulseAudioHardware(std::shared_ptr<PulseConnection> connection);
  ~PulseAudioHardware() override;

  bool isServiceRunning() override;
  std::vector<AudioObjectID> devices() override;
  std::optional<std::string> deviceUID(AudioObjectID device) override;
  std::optional<std::string> deviceName(AudioObjectID device) override;
  std::optional<std::vector<uint32_t>> streamConfiguration(AudioObjectID device, Scope scope) override;
  std::optional<TransportType> transportType(AudioObjectID device) override;
  std::optional<double> nominalSampleRate(AudioObjectID device) override;
  bool setNominalSampleRate(AudioObjectID device, double rate) override;
  std::optional<uint32_t> bufferFrameSize(AudioObjectID device) override;
  bool setBufferFrameSize(AudioObjectID device, uint32_t frames) override;
  std::optional<BufferFrameSizeRange> bufferFrameSizeRange(AudioObjectID device) override;
  std::optional<AudioObjectID> defaultOutputDevice() override;
  bool setDefaultOutputDevice(AudioObjectID device) override;
  std::optional<AudioObjectID> defaultSystemOutputDevice() override;
  bool setDefaultSystemOutputDevice(AudioObjectID device) override;
  std::optional<ListenerToken> addPropertyListener(AudioObjectID object, Property property,
                                                   std::function<void()> onChange) override;
  bool removePropertyListener(ListenerToken token) override;
  std::optional<IOProcID> createIOProc(AudioObjectID device, IOProc proc, void* clientData) override;
  bool startIOProc(AudioObjectID device, IOProcID proc) override;
  bool stopIOProc(AudioObjectID device, IOProcID proc) override;
  bool destroyIOProc(AudioObjectID device, IOProcID proc) override;
  // The server resamples every stream: a proc runs at any rate.
  bool convertsIOProcRates() override { return true; }
  bool setIOProcSampleRate(AudioObjectID device, IOProcID proc, double rate) override;

  // The server link, for what only this backend offers (the companion sink).
  const std::shared_ptr<PulseConnection>& connection() const { return connection_; }

  static constexpr uint32_t kDefaultBufferFrames = 480;
  static constexpr BufferFrameSizeRange kBufferFrameRange{32, 8192};

 private:
  struct Device {
    std::string uid;
    std::string name;
    uint32_t inputChannels = 0;
    uint32_t outputChannels = 0;
    uint32_t rate = 0;
    std::string inputSource;  // a source, or the sink's monitor
    bool isSink = false;
  };
  std::optional<Device> find(AudioObjectID id) const;
  struct Listeners;
  static void changed(PulseConnection& connection, const std::weak_ptr<Listeners>& listeners,
                      const PulseChange& change);
  static void fire(const std::weak_ptr<Listeners>& listeners, AudioObjectID object, Property property);

  struct ProcEntry {
    AudioObjectID device;
    std::shared_ptr<PulseIOProc> proc;
    uint32_t rate = 0;  // 0: the device's
  };

  std::shared_ptr<PulseConnection> connection_;
  std::shared_ptr<Listeners> listeners_;

  std::mutex mutex_;  // guards frames_, procs_, nextProc_
  std::map<AudioObjectID, uint32_t> frames_;
  std::map<IOProcID, ProcEntry> procs_;
  IOProcID nextProc_ = 1;
};

}  // namespace trovix
