#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Platform/dispatch/SerialQueue.h"
#include "Platform/media/MediaTime.h"
#include "Platform/media/SampleBuffer.h"
#include "Platform/system/Log.h"
#include "ScreenRecorder/core/capture/FrameSink.h"

namespace trovix {

// The screen frame pacer. Screen frames come when the picture changes, late
// or in bursts; the screen movie is nevertheless written on a fixed grid of
// 1/rate s slots counted from the take's common start time, every sample
// exactly on the grid and one slot long. Each arriving frame is placed in a
// slot; at most one placed frame waits for the writer; a timer on the video
// queue fills short gaps with copies of the last frame (30 fps and below),
// catches up when the writer was busy and logs one line a second; the stop
// flushes the grid up to the stop time.
//
// One lock guards every field. The callbacks run with it held and may take a
// cell's lock (never the other way round).
class ScreenBeat : public std::enable_shared_from_this<ScreenBeat> {
 public:
  using TimeCallback = std::function<void(const MediaTime&)>;
  using StatusCallback = std::function<std::string()>;

  struct Totals {
    long repeated = 0;
    long leftOut = 0;
    long skipped = 0;
    friend bool operator==(const Totals&, const Totals&) = default;
  };

  // What the per-second line and the tests read.
  struct Counters {
    long repeated, leftOut, skipped, ticks;
    long arrivedThisSecond, writtenThisSecond, repeatsThisSecond, lostThisSecond, notReadyArrivals, notReadyTicks,
        failedAppends, skippedThisSecond;
    int64_t lastSlot;
    std::optional<int64_t> pendingSlot;
    std::optional<double> phase;
  };

  static constexpr int64_t kNoLoss = -(int64_t(1) << 62);

  static std::shared_ptr<ScreenBeat> create() { return std::shared_ptr<ScreenBeat>(new ScreenBeat()); }
  static const Log& log();

  // Starts the grid of a take at `start` (the common start time). The tick
  // timer runs on `queue` every 1/rate s with 2 ms leeway; without a queue no
  // timer runs and the owner calls tick() itself.
  void begin(const MediaTime& start, int32_t rate, std::shared_ptr<FrameSink> into,
             std::shared_ptr<SerialQueue> queue, TimeCallback wrote, TimeCallback lost, StatusCallback writerStatus);
  // One screen frame (video queue).
  void frame(const Ref<SampleBuffer>& buffer);
  // The timer's handler (video queue).
  void tick();
  // Ends the grid at the stop time; waits at most 1 s for the writer.
  Totals finish(const MediaTime& end);
  // Abandons the grid without writing.
  void cancel();

  Counters counters() const;
  bool isIdle() const;

 private:
  ScreenBeat() = default;
  std::optional<int64_t> slotFor(const MediaTime& pts);
  int64_t nowSlot() const;
  void pump(int64_t target);
  bool write(const Ref<SampleBuffer>& buffer, int64_t slot);
  void cancelTimerLocked();

  bool fills_ = true;
  bool finishing_ = false;
  mutable std::mutex lock_;
  std::shared_ptr<QueueTimer> timer_;
  uint64_t generation_ = 0;  // moves at every begin, finish and cancel
  std::shared_ptr<FrameSink> input_;
  MediaTime anchor_ = MediaTime::invalid();
  int32_t rate_ = 30;
  std::optional<double> phase_;
  int64_t lastSlot_ = -1;
  Ref<SampleBuffer> lastFrame_;
  struct Pending {
    int64_t slot;
    Ref<SampleBuffer> frame;
  };
  std::optional<Pending> pending_;
  long repeated_ = 0;
  long leftOut_ = 0;
  long skipped_ = 0;
  int64_t lastLossSlot_ = kNoLoss;
  TimeCallback wrote_ = [](const MediaTime&) {};
  TimeCallback lost_ = [](const MediaTime&) {};
  StatusCallback writerStatus_ = [] { return std::string(); };
  long ticks_ = 0;
  long arrivedThisSecond_ = 0;
  long writtenThisSecond_ = 0;
  long repeatsThisSecond_ = 0;
  long lostThisSecond_ = 0;
  long notReadyArrivals_ = 0;
  long notReadyTicks_ = 0;
  long failedAppends_ = 0;
  long skippedThisSecond_ = 0;
};

}  // namespace trovix
