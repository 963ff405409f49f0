#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "Platform/capture/CaptureBackend.h"
#include "Platform/media/SampleBuffer.h"
#include "Platform/sim/SimWorld.h"

namespace trovix {

class SimTicker;

// A data output's delegate slot: hands buffers to the handler on its queue.
class SimDelegateSlot {
 public:
  void set(SampleBufferHandler handler, std::shared_ptr<SerialQueue> queue);
  // Queues `buffer` for the delegate; false when there is none, or when
  // `discardLate` and the delegate has not finished the previous buffer.
  bool deliver(const std::shared_ptr<CaptureOutput>& output, const Ref<SampleBuffer>& buffer, bool discardLate);
  // Buffers not queued because the delegate was still busy (discardLate).
  uint64_t lateDiscards() const { return lateDiscards_.load(std::memory_order_relaxed); }

 private:
  std::atomic<uint64_t> lateDiscards_{0};
  std::mutex mutex_;
  std::shared_ptr<SampleBufferHandler> handler_;
  std::shared_ptr<SerialQueue> queue_;
  std::shared_ptr<std::atomic<int>> inFlight_ = std::make_shared<std::atomic<int>>(0);
};

class SimAudioDataOutput final : public AudioDataOutput, public std::enable_shared_from_this<SimAudioDataOutput> {
 public:
  void setSampleBufferDelegate(SampleBufferHandler handler, std::shared_ptr<SerialQueue> queue) override {
    slot_.set(std::move(handler), std::move(queue));
  }
  void setAudioSettings(std::optional<AudioFormat> settings) override;
  std::optional<AudioFormat> audioSettings() const override;
  bool deliver(const Ref<SampleBuffer>& b) { return slot_.deliver(shared_from_this(), b, false); }

 private:
  mutable std::mutex mutex_;
  std::optional<AudioFormat> settings_;
  SimDelegateSlot slot_;
};

class SimVideoDataOutput final : public VideoDataOutput, public std::enable_shared_from_this<SimVideoDataOutput> {
 public:
  void setSampleBufferDelegate(SampleBufferHandler handler, std::shared_ptr<SerialQueue> queue) override {
    slot_.set(std::move(handler), std::move(queue));
  }
  void setPixelFormat(std::optional<uint32_t> pixelFormat) override;
  std::optional<uint32_t> pixelFormat() const override;
  void setAlwaysDiscardsLateVideoFrames(bool discard) override { discard_.store(discard); }
  bool alwaysDiscardsLateVideoFrames() const override { return discard_.load(); }
  bool deliver(const Ref<SampleBuffer>& b) { return slot_.deliver(shared_from_this(), b, discard_.load()); }
  // Frames the camera dropped because the delegate had not finished the
  // previous one (what a driver's full queue loses).
  uint64_t lateDiscards() const { return slot_.lateDiscards(); }

 private:
  mutable std::mutex mutex_;
  std::optional<uint32_t> pixelFormat_;
  std::atomic<bool> discard_{true};
  SimDelegateSlot slot_;
};

class SimDeviceInput final : public CaptureDeviceInput {
 public:
  explicit SimDeviceInput(std::shared_ptr<CaptureDevice> d) : device_(std::move(d)) {}
  std::shared_ptr<CaptureDevice> device() const override { return device_; }

 private:
  std::shared_ptr<CaptureDevice> device_;
};

// A capture session of the simulated backend. While running, each pair of a
// device input and a matching data output is a source with its own queue:
// audio devices deliver 10 ms buffers (480 frames at 48 kHz), cameras one frame
// per active minimum frame duration, following drifts of the camera.
class SimSession final : public CaptureSession, public std::enable_shared_from_this<SimSession> {
 public:
  explicit SimSession(std::shared_ptr<SimWorld> world) : world_(std::move(world)) {}
  ~SimSession() override;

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
  void setRuntimeErrorHandler(std::function<void(const PlatformError&)> handler) override;

  // Simulation side: the session stops by itself with `error`.
  void fail(const PlatformError& error);
  bool uses(const std::string& uniqueID) const;

 private:
  void startSourcesLocked();
  void stopSources();
  void restartIfRunning();

  std::shared_ptr<SimWorld> world_;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<CaptureDeviceInput>> inputs_;
  std::vector<std::shared_ptr<CaptureOutput>> outputs_;
  std::vector<std::shared_ptr<SimTicker>> sources_;
  bool running_ = false;
  std::shared_ptr<std::function<void(const PlatformError&)>> onError_;
};

class SimPermissions final : public Permissions {
 public:
  explicit SimPermissions(std::shared_ptr<SimWorld> world) : world_(std::move(world)) {}
  AuthorizationStatus authorizationStatus(MediaType media) override;
  void requestAccess(MediaType media, std::function<void(bool)> completion) override;

 private:
  std::shared_ptr<SimWorld> world_;
};

class SimCaptureBackend final : public CaptureBackend {
 public:
  explicit SimCaptureBackend(std::shared_ptr<SimWorld> world) : world_(world), permissions_(std::move(world)) {}

  std::vector<std::shared_ptr<CaptureDevice>> devices(MediaType media) override;
  std::shared_ptr<CaptureDevice> deviceWithUniqueID(const std::string& uniqueID) override;
  std::shared_ptr<CaptureDeviceInput> makeDeviceInput(std::shared_ptr<CaptureDevice> device,
                                                      PlatformError* error) override;
  std::shared_ptr<CaptureSession> makeSession() override;
  std::shared_ptr<AudioDataOutput> makeAudioDataOutput() override;
  std::shared_ptr<VideoDataOutput> makeVideoDataOutput() override;
  Permissions& permissions() override { return permissions_; }
  DeviceNotifications& notifications() override { return world_->notifications; }

 private:
  std::shared_ptr<SimWorld> world_;
  SimPermissions permissions_;
};

}  // namespace trovix
