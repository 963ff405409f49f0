#pragma once
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "Platform/capture/CaptureBackend.h"
#include "Platform/linux/pulse/BufferHandoff.h"
#include "Platform/linux/pulse/PulseConnection.h"

namespace trovix {

class PulseRecordStream;

// An audio input of the sound server. Plain sources are listed under their
// own name; the monitor of a sink (what is played to it, a virtual input) is
// listed under its sink's name, which is also the sink's audio hardware UID,
// so the companion sink "TrovixAudioDevice" is one device in both services.
// One object stands for a source while the server has it: a change of its
// rate, channels or description is a format change of the same device.
class PulseAudioCaptureDevice final : public CaptureDevice {
 public:
  PulseAudioCaptureDevice(std::string uniqueID, std::string sourceName, std::string name, uint32_t channels,
                          uint32_t rate, const pa_channel_map& map, bool monitor = false)
      : uniqueID_(std::move(uniqueID)),
        sourceName_(std::move(sourceName)),
        monitor_(monitor),
        name_(std::move(name)),
        channels_(channels),
        rate_(rate),
        map_(map) {}

  std::string uniqueID() const override { return uniqueID_; }
  std::string localizedName() const override {
    std::lock_guard lock(mutex_);
    return name_;
  }
  MediaType mediaType() const override { return MediaType::Audio; }
  bool isConnected() const override { return connected_.load(); }
  std::vector<CaptureFormat> formats() const override { return {activeFormat()}; }
  CaptureFormat activeFormat() const override {
    std::lock_guard lock(mutex_);
    return CaptureFormat::audio(AudioFormat::float32(double(rate_), channels_));
  }
  MediaTime activeVideoMinFrameDuration() const override { return MediaTime::invalid(); }
  MediaTime activeVideoMaxFrameDuration() const override { return MediaTime::invalid(); }
  bool lockForConfiguration(PlatformError* = nullptr) override { return isConnected(); }
  void unlockForConfiguration() override {}
  bool setActiveFormat(const CaptureFormat&) override { return false; }
  bool setActiveVideoMinFrameDuration(MediaTime) override { return false; }
  bool setActiveVideoMaxFrameDuration(MediaTime) override { return false; }

  const std::string& sourceName() const { return sourceName_; }
  // A sink's monitor: what is played to the sink, not a recording.
  bool isMonitor() const { return monitor_; }
  uint32_t channels() const {
    std::lock_guard lock(mutex_);
    return channels_;
  }
  uint32_t rate() const {
    std::lock_guard lock(mutex_);
    return rate_;
  }
  pa_channel_map channelMap() const {
    std::lock_guard lock(mutex_);
    return map_;
  }
  // Takes in what the server now says of the source; true when anything changed.
  bool update(const std::string& name, uint32_t channels, uint32_t rate, const pa_channel_map& map) {
    std::lock_guard lock(mutex_);
    if (name_ == name && channels_ == channels && rate_ == rate && pa_channel_map_equal(&map_, &map)) return false;
    name_ = name;
    channels_ = channels;
    rate_ = rate;
    map_ = map;
    return true;
  }
  void markDisconnected() { connected_.store(false); }

 private:
  const std::string uniqueID_;
  const std::string sourceName_;
  const bool monitor_;
  mutable std::mutex mutex_;  // guards the source's description and format
  std::string name_;
  uint32_t channels_;
  uint32_t rate_;
  pa_channel_map map_;
  std::atomic<bool> connected_{true};
};

class PulseAudioDataOutput final : public AudioDataOutput, public std::enable_shared_from_this<PulseAudioDataOutput> {
 public:
  void setSampleBufferDelegate(SampleBufferHandler handler, std::shared_ptr<SerialQueue> queue) override {
    slot_.set(std::move(handler), std::move(queue), weak_from_this());
  }
  void setAudioSettings(std::optional<AudioFormat> settings) override {
    std::lock_guard lock(mutex_);
    settings_ = settings;
  }
  std::optional<AudioFormat> audioSettings() const override {
    std::lock_guard lock(mutex_);
    return settings_;
  }
  uint64_t droppedSampleBuffers() const override { return slot_.dropped(); }
  Ref<BufferHandoff> handoff() const { return slot_.current(); }

 private:
  mutable std::mutex mutex_;
  std::optional<AudioFormat> settings_;
  DelegateSlot slot_;
};

class PulseBackendState;

// A capture session: one record stream per pair of an audio input and an
// audio data output while running.
class PulseSession final : public CaptureSession, public std::enable_shared_from_this<PulseSession> {
 public:
  explicit PulseSession(std::shared_ptr<PulseBackendState> state) : state_(std::move(state)) {}
  ~PulseSession() override;

  bool canAddInput(const CaptureDeviceInput& input) const override;
  void addInput(std::shared_ptr<CaptureDeviceInput> input) override;
  void removeInput(const CaptureDeviceInput& input) override;
  bool canAddOutput(const CaptureOutput& output) const override;
  void addOutput(std::shared_ptr<CaptureOutput> output) override;
  void removeOutput(const CaptureOutput& output) override;
  std::vector<std::shared_ptr<CaptureDeviceInput>> inputs() const override;
  std::vector<std::shared_ptr<CaptureOutput>> outputs() const override;
  void startRunning() override;
  void stopRunning() override;
  bool isRunning() const override;
  void releaseHeldAudio() override;
  void setRuntimeErrorHandler(std::function<void(const PlatformError&)> handler) override;

  // The session stops by itself (its device went away, the server failed).
  void fail(const PlatformError& error);
  bool uses(const std::string& uniqueID) const;

 private:
  void startStreamsLocked();
  void stopStreams();
  std::vector<std::shared_ptr<PulseRecordStream>> runningStreams() const;
  void restartIfRunning();

  std::shared_ptr<PulseBackendState> state_;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<CaptureDeviceInput>> inputs_;
  std::vector<std::shared_ptr<CaptureOutput>> outputs_;
  std::vector<std::shared_ptr<PulseRecordStream>> streams_;
  bool running_ = false;
  std::shared_ptr<std::function<void(const PlatformError&)>> onError_;
};

// The capture framework's audio side on the sound server.
class PulseCaptureBackend final : public CaptureBackend {
 public:
  PulseCaptureBackend(std::shared_ptr<PulseConnection> connection, std::shared_ptr<DeviceNotifications> notifications);
  ~PulseCaptureBackend() override;

  std::vector<std::shared_ptr<CaptureDevice>> devices(MediaType media) override;
  std::shared_ptr<CaptureDevice> deviceWithUniqueID(const std::string& uniqueID) override;
  std::shared_ptr<CaptureDeviceInput> makeDeviceInput(std::shared_ptr<CaptureDevice> device,
                                                      PlatformError* error) override;
  std::shared_ptr<CaptureSession> makeSession() override;
  std::shared_ptr<AudioDataOutput> makeAudioDataOutput() override;
  std::shared_ptr<VideoDataOutput> makeVideoDataOutput() override;
  Permissions& permissions() override;
  DeviceNotifications& notifications() override;

 private:
  std::shared_ptr<PulseBackendState> state_;
  std::unique_ptr<Permissions> permissions_;
};

}  // namespace trovix
