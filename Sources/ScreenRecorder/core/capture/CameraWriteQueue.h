#pragma once
#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "Platform/capture/CaptureDevice.h"
#include "Platform/media/MediaTime.h"
#include "Platform/media/SampleBuffer.h"
#include "ScreenRecorder/core/capture/FrameSink.h"

namespace trovix {

// One camera's path into its movie. Every frame gets a slot on a fixed grid
// (the "beat") counted from the take's common start time, is re-timed onto
// it and appended when the writer input is ready; short gaps repeat the last
// picture, gaps soon after a loss are skipped, and at most 8 frames wait.
// Everything is counted for a one-line summary.
class CameraWriteQueue {
 public:
  static constexpr size_t kCapacity = 8;

  struct Slotted {
    int64_t slot = 0;
    Ref<SampleBuffer> frame;  // as captured, with its capture timing
  };
  struct Result {
    long written = 0;
    long dropped = 0;
    friend bool operator==(const Result&, const Result&) = default;
  };
  struct Counters {
    int32_t rate;
    long frames, waited, mostWaiting, dropped, bunched, repeated, leftOut, skipped;
    int64_t calmSlots, lastQueuedSlot;
    std::optional<double> phase;
    size_t waiting;
  };

  CameraWriteQueue() { lateness_.fill(0); }

  // Starts a take: resets everything; `rate` below 1 counts as 1.
  void begin(const MediaTime& start, int32_t rate);
  // The grid rate for a camera: its capped frame duration, else its active
  // minimum frame duration, as whole frames per second (1 … 240); 30 when
  // there is no camera or no usable duration.
  static int32_t beat(const CaptureDevice* device, std::optional<double> cap);

  // One captured frame while the camera's writer input is set (camera queue).
  Result submit(const Ref<SampleBuffer>& frame, FrameSink& input);
  // End of the take: writes what waits, giving the writer at most 0.5 s;
  // frames still waiting then are dropped.
  Result flush(FrameSink& input);
  // After a failed start: forgets what waits; counters stay.
  void discard();

  // "no frames", or one line of what the last take counted.
  std::string summary() const;
  Counters counters() const;

 private:
  std::optional<int64_t> slotFor(const MediaTime& pts);
  void drain(FrameSink& input, Result& result);
  Ref<SampleBuffer> retimed(const Ref<SampleBuffer>& frame, int64_t slot) const;
  int percentile(double p) const;
  void pushWaiting(Slotted s);
  Slotted popWaiting();
  void clearWaiting();

  mutable std::mutex lock_;
  std::array<Slotted, kCapacity> waiting_{};  // a ring: oldest at head_
  size_t head_ = 0;
  size_t count_ = 0;
  MediaTime anchor_ = MediaTime::invalid();
  int32_t rate_ = 30;
  std::optional<double> phase_;
  int64_t lastQueuedSlot_ = -1;
  std::optional<Slotted> lastWritten_;
  long repeated_ = 0;
  long leftOut_ = 0;
  long skipped_ = 0;
  std::optional<int64_t> lastLossSlot_;
  int64_t calmSlots_ = 15;
  long frames_ = 0;
  long waited_ = 0;
  long mostWaiting_ = 0;
  long dropped_ = 0;
  long bunched_ = 0;
  std::optional<double> lastArrival_;
  std::array<long, 101> lateness_;
};

}  // namespace trovix
