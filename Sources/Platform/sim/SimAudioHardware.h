#pragma once
#include <memory>

#include "Platform/audio_hw/AudioHardware.h"
#include "Platform/sim/SimWorld.h"

namespace trovix {

// The audio hardware layer of the simulated backend.
//
// I/O procs of a device run together, once per cycle of the device's buffer
// frame size at its nominal rate, on the device's own queue ("real-time
// thread"; a real thread in real time, the virtual-time executor in tests).
// A cycle hands every started proc the device's input (its channel signals,
// or for a loopback device what was played to it one cycle earlier) and a
// zeroed output; the procs' outputs are mixed, recorded when asked, and fed
// back into a loopback device's input.
class SimAudioHardware final : public AudioHardware {
 public:
  explicit SimAudioHardware(std::shared_ptr<SimWorld> world) : world_(std::move(world)) {}
  ~SimAudioHardware() override;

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

  // The device changes its nominal rate by itself (or after a set): stores it
  // and tells the rate listeners.
  void applyNominalRate(AudioObjectID device, double rate);
  // Stops every cycle (the device went away).
  void stopCycles(SimAudioDevice& device);

 private:
  std::shared_ptr<SimAudioDevice> present(AudioObjectID id);
  void ensureCycle(const std::shared_ptr<SimAudioDevice>& d);
  void stopCycleIfIdle(SimAudioDevice& d);
  // Stops I/O proc `proc` of `device`, and removes it too when `destroy`.
  bool endIOProc(AudioObjectID device, IOProcID proc, bool destroy);
  static void applyRate(SimWorld& world, AudioObjectID id, double rate);
  static void runCycle(const std::shared_ptr<SimWorld>& world, SimAudioDevice& d, int64_t due);

  std::shared_ptr<SimWorld> world_;
  std::atomic<uint64_t> nextProc_{1};
};

}  // namespace trovix
