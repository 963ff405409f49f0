#pragma once
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <string>

#include "Platform/audio_hw/AudioHardware.h"
#include "ScreenRecorder/audio_routing/SpinLock.h"

namespace trovix {

// Copies in real time what arrives on the companion device's input to the
// device the user listens on. Two I/O procs, one per device, each on its own
// real-time thread, share one ring of stereo frames. The devices run on
// separate clocks, so the relay steers the ring's fill towards a target: once
// the fill leaves the band around it, the input side drops single frames (too
// full) or the output side plays single frames twice (too low), one per cycle
// and one per 1024 frames in long cycles, until the fill is back at the
// target. The output side drops a backlog beyond steady running at once (a
// listening device that started or stalled long after the input), plays
// silence when the ring runs dry, and doubles the target after three dry
// cycles. Every event is counted; dropped frames count as skips.
//
// One relay serves one run: made and started on the main thread, stopped and
// destroyed there. The I/O procs get a plain pointer to the relay and never own
// it; stop() (also run by the destructor) removes both procs before the ring is
// freed, and after it returns no callback runs.
class SystemAudioRelay {
 public:
  using Clock = std::chrono::system_clock;

  // A snapshot of the counters.
  struct Telemetry {
    std::string destination;  // the listening device's name
    bool lowLatency = false;
    int64_t sourceBufferFrames = 0;
    int64_t outputBufferFrames = 0;
    std::string sourceRange;  // the companion's allowed buffer sizes, "min-max"
    int64_t sourceCycleFrames = 0;
    int64_t outputCycleFrames = 0;
    int64_t targetFrames = 0;
    int64_t grows = 0;
    int64_t fillNow = 0;
    int64_t fillLow = std::numeric_limits<int64_t>::max();
    int64_t fillHigh = 0;
    int64_t framesIn = 0;
    int64_t framesOut = 0;
    int64_t underruns = 0;
    int64_t overruns = 0;
    int64_t skips = 0;
    int64_t repeats = 0;
    int64_t reprimes = 0;
    double seconds = 0;     // since start
    double sampleRate = 0;  // the companion's nominal rate
    int64_t fillHighAtFrame = 0;
    int64_t firstSkipAtFrame = -1;
    int64_t lastSkipAtFrame = -1;
    std::optional<Clock::time_point> startedAt;

    // The one-line text of the snapshot (diagnostics, health log).
    std::string summary() const;
  };

  struct IOCounts {
    int64_t source = 0;
    int64_t output = 0;
  };

  static constexpr int kChannels = 2;
  static constexpr int64_t kMaxTargetFillFrames = 4096;
  static constexpr int64_t kCapacityFrames = 16384;
  static constexpr int64_t kPinnedMinimum = 128;
  static constexpr int64_t kPinnedMaximum = 8192;
  static constexpr uint32_t kLowLatencyFrames = 64;
  // The integer setting that pins the target (frames; absent or <= 0: automatic).
  static constexpr const char* kTargetFramesKey = "RelayTargetFrames";

  // An idle relay. With `lowLatency` the companion is asked for 64-frame
  // buffers now (its old size is put back by stop()).
  SystemAudioRelay(std::shared_ptr<AudioHardware> hardware, AudioObjectID sourceDevice, AudioObjectID outputDevice,
                   bool lowLatency);
  ~SystemAudioRelay();
  SystemAudioRelay(const SystemAudioRelay&) = delete;
  SystemAudioRelay& operator=(const SystemAudioRelay&) = delete;

  // Registers and starts both procs (the output first); false on any failure
  // or when the two nominal rates differ and the hardware cannot run the
  // output proc at the companion's rate. What a failed start created is left
  // for stop().
  bool start();
  // Stops and removes both procs (the source first) and restores the
  // companion's buffer size. Idempotent. Main thread only, never from a proc.
  void stop();

  Telemetry telemetry() const;
  // Nil when the two nominal rates agree, either cannot be read, or the
  // hardware converts between them.
  std::optional<std::string> rateMismatch() const;
  // Both proc counters, read together (the health watchdog).
  IOCounts ioCounts() const;

  AudioObjectID sourceDevice() const { return sourceDevice_; }
  AudioObjectID outputDevice() const { return outputDevice_; }
  bool lowLatency() const { return lowLatency_; }
  bool targetIsPinned() const { return targetIsPinned_; }
  uint32_t sourceBufferFrames() const { return sourceBufferFrames_; }
  uint32_t outputBufferFrames() const { return outputBufferFrames_; }

  // One cycle of each side; what the procs call. Exposed for benchmarks and
  // tests that drive the relay without devices.
  void consume(const AudioBufferList& input);
  void produce(AudioBufferList& output);

  // Device helpers, on the global scope.
  static std::optional<AudioHardware::BufferFrameSizeRange> bufferFrameSizeRange(AudioHardware& hw,
                                                                                 AudioObjectID device);
  // Sets the buffer size to `frames` clamped to the device's range and returns
  // the size read back (0 when unreadable); without a range sets nothing.
  static uint32_t requestBufferFrameSize(AudioHardware& hw, uint32_t frames, AudioObjectID device);
  // Sets the nominal rate and waits (polling every 20 ms, up to `timeout`
  // seconds) until it reads back; the rate read at the end (0 unreadable).
  static QCoro::Task<double> setSampleRate(std::shared_ptr<AudioHardware> hw, double rate, AudioObjectID device,
                                           double timeout);

  // The two I/O procs; `clientData` is the relay (not owned).
  static void sourceCallback(AudioObjectID, const AudioTimeStamp&, const AudioBufferList& input, AudioBufferList&,
                             void* clientData);
  static void outputCallback(AudioObjectID, const AudioTimeStamp&, const AudioBufferList&, AudioBufferList& output,
                             void* clientData);

 private:
  static int64_t marginFor(int64_t target) { return target > 1023 ? target / 4 : 256; }
  // Frames one cycle may drop or repeat to steer the fill: one, and one per
  // whole 1024 frames in longer cycles.
  static int64_t correctionsPerCycle(int64_t frames) { return std::max<int64_t>(1, frames / 1024); }
  // The most steady running holds; needs lock_ (reads the largest cycles).
  int64_t backlogBound(int64_t target) const {
    return target + marginFor(target) + 2 * (sourceCycleFrames_ + outputCycleFrames_);
  }
  // Needs lock_.
  void noteFill(int64_t fill);

  std::shared_ptr<AudioHardware> hw_;
  const AudioObjectID sourceDevice_;
  const AudioObjectID outputDevice_;
  int64_t targetFillFrames_ = 0;
  bool targetIsPinned_ = false;
  int64_t underrunsSinceGrow_ = 0;
  int64_t grows_ = 0;
  std::unique_ptr<float[]> ring_;
  // Guards the indices, the counters, the target, underrunsSinceGrow_, grows_
  // and primed_; never the samples.
  mutable SpinLock lock_;
  int64_t writeIndex_ = 0;
  int64_t readIndex_ = 0;
  int64_t sourceIOCount_ = 0;
  int64_t outputIOCount_ = 0;
  int64_t framesIn_ = 0;
  int64_t framesOut_ = 0;
  int64_t underruns_ = 0;
  int64_t overruns_ = 0;
  int64_t skips_ = 0;
  int64_t repeats_ = 0;
  int64_t fillLow_ = std::numeric_limits<int64_t>::max();
  int64_t fillHigh_ = 0;
  int64_t fillHighAtFrame_ = 0;
  int64_t firstSkipAtFrame_ = -1;
  int64_t lastSkipAtFrame_ = -1;
  int64_t reprimes_ = 0;
  int64_t sourceCycleFrames_ = 0;
  int64_t outputCycleFrames_ = 0;
  bool primed_ = false;
  // Each touched by one side only: a correction under way, kept up until the
  // fill is back at the target.
  bool steeringDown_ = false;  // input side: dropping frames
  bool steeringUp_ = false;    // output side: repeating frames
  std::optional<Clock::time_point> startedAt_;
  std::optional<AudioHardware::IOProcID> sourceProc_;
  std::optional<AudioHardware::IOProcID> outputProc_;
  const bool lowLatency_;
  uint32_t sourceBufferFrames_ = 0;
  uint32_t outputBufferFrames_ = 0;
  uint32_t restoreSourceBufferFrames_ = 0;
};

}  // namespace trovix
