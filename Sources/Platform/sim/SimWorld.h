#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/audio_hw/AudioHardware.h"
#include "Platform/capture/DeviceNotifications.h"
#include "Platform/capture/Permissions.h"
#include "Platform/dispatch/SerialQueue.h"
#include "Platform/sim/SimCatalogue.h"
#include "Platform/sim/SimDevices.h"

namespace trovix {

class SimSession;
class SimStream;

// The state every part of the simulated backend shares: the devices that are
// present, the hardware settings and the fault switches. `mutex` guards the
// lists and switches below it; each device guards its own state.
class SimWorld : public std::enable_shared_from_this<SimWorld> {
 public:
  explicit SimWorld(const SimCatalogue& catalogue);

  mutable std::mutex mutex;
  std::vector<std::shared_ptr<SimDisplay>> displays;
  std::vector<RunningApplication> applications;
  std::vector<SimWindowSpec> windows;
  std::vector<std::shared_ptr<SimCamera>> cameras;
  std::vector<std::shared_ptr<SimAudioDevice>> audioDevices;  // the hardware's list, in order
  std::map<uint32_t, std::shared_ptr<SimAudioCaptureDevice>> audioCaptureDevices;  // by object id
  uint32_t nextObjectID = 40;
  uint32_t nextSeed = 0;

  std::optional<AudioObjectID> defaultOutput, defaultSystemOutput;
  struct HardwareSwitches {
    bool deviceListUnreadable = false;
    bool defaultOutputUnreadable = false;
    bool defaultSystemOutputUnreadable = false;
    bool refusesDefaultOutputChange = false;
    bool refusesDefaultSystemOutputChange = false;
    bool refusesListeners = false;
    // Devices the hardware refuses to make the default output.
    std::vector<AudioObjectID> refusedAsDefaultOutput;
  } hardware;
  // The computer's own sound, played to whatever device is the default output.
  std::optional<SimChannelSignal> systemPlayback;

  std::array<AuthorizationStatus, 2> access{AuthorizationStatus::Authorized, AuthorizationStatus::Authorized};
  std::array<int, 2> prompts{0, 0};
  bool grantsWhenAsked = true;

  std::optional<PlatformError> contentQueryError;
  bool sessionsRefuseInputs = false;
  bool sessionsRefuseOutputs = false;
  std::vector<std::weak_ptr<SimSession>> sessions;
  std::vector<std::weak_ptr<SimStream>> streams;
  // Nominal rate changes the hardware is still making (its delay): their
  // timers, held here so that a change still due when the world goes is
  // cancelled with it. `made` is set when the change is made.
  struct PendingRateChange {
    std::shared_ptr<QueueTimer> timer;
    std::shared_ptr<std::atomic<bool>> made;
  };
  std::vector<PendingRateChange> pendingRateChanges;

  DeviceNotifications notifications;
  // Completions of asynchronous calls run here (a backend's own queue).
  std::shared_ptr<SerialQueue> callbackQueue;

  // Property listeners of the audio hardware.
  struct Listener {
    AudioObjectID object;
    AudioHardware::Property property;
    std::shared_ptr<std::function<void()>> onChange;
  };
  std::map<uint64_t, Listener> listeners;
  uint64_t nextListenerToken = 1;

  // Queues, on the main thread, every listener of `property` of `object`
  // (those removed before delivery are skipped). Locks `mutex`.
  void fireListeners(AudioObjectID object, AudioHardware::Property property);

  // Lookups; `mutex` must not be held.
  std::shared_ptr<SimAudioDevice> audioDevice(AudioObjectID id) const;
  std::shared_ptr<SimAudioDevice> audioDeviceByUID(const std::string& uid) const;
  std::shared_ptr<SimCamera> cameraByUID(const std::string& uid) const;
  std::shared_ptr<SimDisplay> display(uint32_t displayID) const;
  // Adds a device (hardware list and, when it records, the capture list).
  std::shared_ptr<SimAudioDevice> addAudioDeviceLocked(const SimAudioDeviceSpec& spec);

  static size_t mediaIndex(MediaType m) { return m == MediaType::Audio ? 0 : 1; }
};

}  // namespace trovix
