#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/capture/Platform.h"
#include "Platform/sim/SimAudioHardware.h"
#include "Platform/sim/SimCaptureBackend.h"
#include "Platform/sim/SimCatalogue.h"
#include "Platform/sim/SimScreenCapture.h"
#include "Platform/sim/SimWorld.h"

namespace trovix {

// The simulated backend: the three hardware services over one catalogue, and
// the switches a test pulls. Instants are host-clock nanoseconds.
//
// Sources (display streams, camera and audio sessions, I/O cycles) run on
// queues of their own made when they start, and completions on a queue made
// with the platform: with the virtual-time executor installed first they run
// deterministically in virtual time, else on real threads in real time.
//
//   auto vt = VirtualTimeExecutor::install();
//   auto sim = SimPlatform::make(SimCatalogue::standard());
//   Platform::install(sim->backends());
class SimPlatform : public std::enable_shared_from_this<SimPlatform> {
 public:
  static std::shared_ptr<SimPlatform> make(const SimCatalogue& catalogue);
  ~SimPlatform();

  std::shared_ptr<PlatformBackends> backends() const { return backends_; }
  SimCaptureBackend& capture() { return *capture_; }
  SimScreenCapture& screen() { return *screen_; }
  SimAudioHardware& audio() { return *audio_; }
  const std::shared_ptr<SimWorld>& world() const { return world_; }

  // ---- displays
  // The first frame presented at or after `at` is all white.
  void markWhiteFrame(uint32_t displayID, int64_t at);
  // Between the instants nothing changes on screen: idle frames, no pixels.
  void setStill(uint32_t displayID, int64_t from, int64_t until);
  void addDisplay(const SimDisplaySpec& spec);  // + screen-parameters notification
  void removeDisplay(uint32_t displayID);       // + notification; its streams stop with an error
  // Content queries and capture starts fail with this error (nullopt: succeed).
  void failContentQueries(std::optional<PlatformError> error);
  void failStreams(uint32_t displayID, const PlatformError& error);
  // Windows open, move, resize (replaced by id) and close; running streams
  // keep their filter.
  void updateWindow(const SimWindowSpec& window);
  void removeWindow(uint32_t windowID);

  // ---- cameras
  void markWhiteFrame(const std::string& cameraUID, int64_t at);
  // At `at` the camera leaves its configuration by itself.
  void driftCameraRate(const std::string& cameraUID, int64_t at, double frameRate);
  void driftCameraFormat(const std::string& cameraUID, int64_t at, size_t formatIndex);
  void setCameraRefusesLock(const std::string& cameraUID, bool refuse);

  // ---- audio
  void setChannelSignal(const std::string& uid, int channel, SimChannelSignal signal);
  void addClick(const std::string& uid, int64_t at);
  // The computer's own sound, played to the default output device.
  void setSystemPlayback(std::optional<SimChannelSignal> signal);
  // Keeps what an output device plays (for tests).
  void recordOutput(const std::string& uid, bool on);
  std::vector<float> playedSamples(const std::string& uid) const;
  // The device changes its nominal rate by itself (listeners fire).
  void changeNominalRate(const std::string& uid, double rate);
  AudioObjectID audioObjectID(const std::string& uid) const;  // 0 when unknown
  std::shared_ptr<SimAudioDevice> audioDevice(const std::string& uid) const;

  // ---- sources in general: a display by "display:<id>", else a device UID
  static std::string displayKey(uint32_t displayID) { return "display:" + std::to_string(displayID); }
  // The first buffer after a start comes `nanos` later.
  void setLateStart(const std::string& key, int64_t nanos);
  // Nothing is delivered during [from, from + duration).
  void stall(const std::string& key, int64_t from, int64_t duration);
  // Video frames are stamped up to `nanos` before they are delivered
  // (repeatable pseudo-random capture times; displays and cameras).
  void setJitter(const std::string& key, int64_t nanos);

  // ---- devices coming and going
  // Unplugs a camera or audio device: it leaves every list, its sources stop,
  // "device disconnected" is posted and the device-list listeners fire. A
  // default output that goes away moves to the first device left that plays
  // (its listeners fire too).
  void disconnect(const std::string& uid);
  void connectAudioDevice(const SimAudioDeviceSpec& spec);
  void connectCamera(const SimCameraSpec& spec);
  // Sessions using the device stop with a runtime error.
  void failSessionsUsing(const std::string& uid, const PlatformError& error);
  void setSessionsRefuseInputs(bool refuse);
  void setSessionsRefuseOutputs(bool refuse);

  // ---- permissions
  void setAuthorization(MediaType media, AuthorizationStatus status);
  void setGrantsWhenAsked(bool grants);
  int promptCount(MediaType media) const;

  // ---- audio hardware faults
  SimWorld::HardwareSwitches& hardwareSwitches();  // lock world()->mutex around changes from other threads

 private:
  explicit SimPlatform(const SimCatalogue& catalogue);
  // The switches of the source `key` names (null when there is none such).
  std::shared_ptr<SimSourceSwitches> sourceSwitches(const std::string& key) const;

  std::shared_ptr<SimWorld> world_;
  std::shared_ptr<SimCaptureBackend> capture_;
  std::shared_ptr<SimScreenCapture> screen_;
  std::shared_ptr<SimAudioHardware> audio_;
  std::shared_ptr<PlatformBackends> backends_;
};

}  // namespace trovix
