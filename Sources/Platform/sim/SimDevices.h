#pragma once
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "Platform/capture/CaptureDevice.h"
#include "Platform/sim/SimAudioSignal.h"
#include "Platform/sim/SimCatalogue.h"
#include "Platform/sim/SimSourceSwitches.h"

namespace trovix {

class SimTicker;

// A simulated camera. Thread-safe; its lock guards its configuration (the
// switches have a lock of their own).
class SimCamera final : public CaptureDevice, public SimSourceSwitches {
 public:
  explicit SimCamera(SimCameraSpec spec, uint32_t seed);

  std::string uniqueID() const override { return spec_.uniqueID; }
  std::string localizedName() const override { return spec_.name; }
  MediaType mediaType() const override { return MediaType::Video; }
  bool isConnected() const override { return connected_.load(); }
  std::vector<CaptureFormat> formats() const override { return spec_.formats; }
  CaptureFormat activeFormat() const override;
  MediaTime activeVideoMinFrameDuration() const override;
  MediaTime activeVideoMaxFrameDuration() const override;
  bool lockForConfiguration(PlatformError* error) override;
  void unlockForConfiguration() override;
  bool setActiveFormat(const CaptureFormat& format) override;
  bool setActiveVideoMinFrameDuration(MediaTime d) override;
  bool setActiveVideoMaxFrameDuration(MediaTime d) override;

  // Simulation side.
  void disconnect() { connected_.store(false); }
  uint32_t seed() const { return seed_; }
  // At `at` the camera leaves its configuration by itself: to `frameRate`
  // (frames per second) and/or to format `formatIndex`.
  void addDrift(int64_t at, std::optional<size_t> formatIndex, std::optional<double> frameRate);
  // Applies the drifts that fell due by `now`; true when one did.
  bool applyDrifts(int64_t now);
  using SimSourceSwitches::addWhiteFrame;
  using SimSourceSwitches::whiteBetween;
  using SimSourceSwitches::setFaults;
  using SimSourceSwitches::setJitter;
  using SimSourceSwitches::jitterFor;
  void setRefusesLock(bool refuse);
  int lockCount() const;

 private:
  struct Drift {
    int64_t at;
    std::optional<size_t> formatIndex;
    std::optional<double> frameRate;
  };
  static MediaTime durationForRate(double rate);
  bool durationAllowed(MediaTime d) const;  // needs mutex_
  // Makes `format` active at its top frame rate (30 without one); needs mutex_.
  void adoptFormat(const CaptureFormat& format);

  SimCameraSpec spec_;
  uint32_t seed_;
  std::atomic<bool> connected_{true};
  mutable std::mutex mutex_;
  CaptureFormat active_;
  MediaTime minDuration_, maxDuration_;
  int locks_ = 0;
  bool refusesLock_ = false;
  std::vector<Drift> drifts_;
};

// One registered I/O proc of a simulated audio device.
struct SimIOProc {
  uint64_t id = 0;
  AudioHardware::IOProc proc = nullptr;
  void* clientData = nullptr;
  std::atomic<bool> started{false};
  std::atomic<bool> destroyed{false};
};

// A simulated audio device as the audio hardware layer sees it. Its lock
// guards its properties and signals (the switches have a lock of their own).
class SimAudioDevice : public SimSourceSwitches {
 public:
  SimAudioDevice(uint32_t objectID, SimAudioDeviceSpec spec);

  uint32_t objectID() const { return objectID_; }
  const SimAudioDeviceSpec& spec() const { return spec_; }  // fixed at creation
  bool isConnected() const { return connected_.load(); }
  void disconnect() { connected_.store(false); }

  double nominalRate() const;
  void setNominalRateNow(double rate);
  uint32_t bufferFrames() const;
  void setBufferFrames(uint32_t frames);
  std::vector<SimChannelSignal> channelSignals() const;
  void setChannelSignal(int channel, SimChannelSignal s);
  std::vector<int64_t> clicks() const;
  void addClick(int64_t at);
  // Adds the device's own input signal (tones, clicks) into `out`; see
  // SimAudioSignal::render. Allocates nothing.
  void render(double rate, int64_t first, int frames, int outChannels, const int* map, float* out) const;

  // I/O cycle k runs up to `nanos` after its due instant, repeatably
  // (SimFaults::jitterFor); the samples it carries are those of its due instant.
  using SimSourceSwitches::setJitter;
  using SimSourceSwitches::jitterFor;

  // The loopback ring of a device whose input carries its output (else null).
  SimLoopbackRing* loopback() const { return loopback_.get(); }

  // What the device played (output mix of its I/O procs plus the system's
  // playback when it is the default output), recorded while enabled.
  void setRecordsOutput(bool on);
  void recordOutput(const float* interleaved, int frames, int channels);
  std::vector<float> playedSamples() const;

  // I/O procs and their cycle. The list is guarded by ioMutex.
  std::mutex ioMutex;
  std::vector<std::shared_ptr<SimIOProc>> procs;
  // The proc with `id` in `procs` (end() when none); needs ioMutex.
  std::vector<std::shared_ptr<SimIOProc>>::iterator findProc(uint64_t id) {
    return std::find_if(procs.begin(), procs.end(), [id](const auto& p) { return p->id == id; });
  }
  std::shared_ptr<SimTicker> cycle;
  int64_t cycleFirstSample = 0;
  double cycleRate = 0;
  uint32_t cycleFrames = 0;
  std::vector<float> inScratch, outScratch, mixScratch;
  std::vector<SimChannelSignal> playbackScratch;

  // The capture buffers' grid, for tests that place an instant inside a
  // buffer: the sample index (at the capture rate) just past the latest buffer
  // a capture source delivered; 0 before the first.
  int64_t capturedUpTo() const { return capturedUpTo_.load(std::memory_order_acquire); }
  void noteCaptured(int64_t endSample) { capturedUpTo_.store(endSample, std::memory_order_release); }

 private:
  uint32_t objectID_;
  SimAudioDeviceSpec spec_;
  std::atomic<int64_t> capturedUpTo_{0};
  std::atomic<bool> connected_{true};
  mutable std::mutex mutex_;
  double rate_;
  uint32_t bufferFrames_;
  std::vector<SimChannelSignal> channels_;
  std::vector<int64_t> clicks_;
  bool recordsOutput_ = false;
  std::vector<float> played_;
  std::unique_ptr<SimLoopbackRing> loopback_;
};

// An audio device as the capture framework sees it (input channels only).
class SimAudioCaptureDevice final : public CaptureDevice {
 public:
  explicit SimAudioCaptureDevice(std::shared_ptr<SimAudioDevice> hw) : hw_(std::move(hw)) {}
  std::string uniqueID() const override { return hw_->spec().uid.value_or(""); }
  std::string localizedName() const override { return hw_->spec().name.value_or(""); }
  MediaType mediaType() const override { return MediaType::Audio; }
  bool isConnected() const override { return hw_->isConnected(); }
  std::vector<CaptureFormat> formats() const override { return {activeFormat()}; }
  CaptureFormat activeFormat() const override {
    return CaptureFormat::audio(AudioFormat::float32(hw_->nominalRate(), hw_->spec().inputChannels()));
  }
  MediaTime activeVideoMinFrameDuration() const override { return MediaTime::invalid(); }
  MediaTime activeVideoMaxFrameDuration() const override { return MediaTime::invalid(); }
  bool lockForConfiguration(PlatformError* error) override;
  void unlockForConfiguration() override {}
  bool setActiveFormat(const CaptureFormat&) override { return false; }
  bool setActiveVideoMinFrameDuration(MediaTime) override { return false; }
  bool setActiveVideoMaxFrameDuration(MediaTime) override { return false; }

  const std::shared_ptr<SimAudioDevice>& hardware() const { return hw_; }

 private:
  std::shared_ptr<SimAudioDevice> hw_;
};

// A simulated display and its switches; its lock guards its still spans.
class SimDisplay : public SimSourceSwitches {
 public:
  explicit SimDisplay(SimDisplaySpec spec) : spec_(std::move(spec)) {}
  const SimDisplaySpec& spec() const { return spec_; }
  bool isConnected() const { return connected_.load(); }
  void disconnect() { connected_.store(false); }

  using SimSourceSwitches::addWhiteFrame;
  using SimSourceSwitches::whiteBetween;
  using SimSourceSwitches::setJitter;
  using SimSourceSwitches::jitterFor;
  void addStill(int64_t from, int64_t until);
  bool stillAt(int64_t t) const;

 private:
  SimDisplaySpec spec_;
  std::atomic<bool> connected_{true};
  mutable std::mutex mutex_;
  SimSpans still_;
};

}  // namespace trovix
