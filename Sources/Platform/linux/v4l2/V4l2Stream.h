#pragma once
#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Platform/linux/v4l2/V4l2DeviceLayer.h"
#include "Platform/linux/v4l2/V4l2FrameConverter.h"
#include "Platform/linux/v4l2/V4l2Formats.h"
#include "Platform/linux/v4l2/V4l2Outputs.h"
#include "Platform/media/PlatformError.h"

namespace trovix {

struct V4l2StreamConfig {
  uint32_t fourcc = 0;
  uint32_t width = 0, height = 0;
  V4l2Interval interval;
  friend bool operator==(const V4l2StreamConfig&, const V4l2StreamConfig&) = default;
};

// One camera node streaming into memory-mapped buffers, and the outputs its
// frames go to. Threads of its own: the capture thread waits for the driver,
// dequeues a frame and hands it on at once (a newer frame replaces one not yet
// taken, which goes straight back to the driver); conversion threads decode or
// convert it into each output's pixel format, deliver it and give the buffer
// back. Motion-JPEG frames are independent pictures, and a large one takes
// longer to decode than a frame lasts, so they are decoded on a few threads
// at once, each with its own decoder; frames are delivered in the order they
// were taken, whichever finished first. Other formats use one thread. A driver error (the camera unplugged) stops both and
// tells every sink once. Frames are stamped with the driver's monotonic
// timestamp when it has a plausible one, else at dequeue.
class V4l2Stream {
 public:
  struct Sink {
    std::shared_ptr<V4l2VideoDataOutput> output;
    std::function<void(const PlatformError&)> onFailure;  // at most once, from the capture thread
  };

  V4l2Stream(std::shared_ptr<V4l2DeviceLayer> layer, std::string path, std::string name);
  ~V4l2Stream();

  // Opens the node and streams with `config`; false and `error` when the
  // driver refuses (busy, gone).
  bool start(const V4l2StreamConfig& config, PlatformError* error);
  // Stops the threads and the driver and closes the node. Not from a sink's
  // failure callback.
  void stop();
  // Streams again with a new configuration on the open node.
  bool reconfigure(const V4l2StreamConfig& config, PlatformError* error);

  bool isStreaming() const { return streaming_.load(); }
  bool hasFailed() const { return failed_.load(); }
  // What was asked, and what the driver answered, at the last (re)start.
  V4l2StreamConfig asked() const;
  V4l2StreamConfig answered() const;
  // The driver's frame interval now (it may change by itself).
  std::optional<V4l2Interval> currentInterval();

  void addSink(Sink sink);
  void removeSink(const V4l2VideoDataOutput* output);
  size_t sinkCount() const;

  uint64_t framesDelivered() const { return delivered_.load(); }
  uint64_t framesDropped() const { return dropped_.load(); }

 private:
  struct Mapped {
    void* address = nullptr;
    size_t length = 0;
  };
  struct Pending {
    uint32_t index = 0;
    uint32_t bytesUsed = 0;
    bool damaged = false;
    int64_t pts = 0;
  };
  static constexpr size_t kMaxSinks = 8;
  // Driver buffers beyond those the conversion threads hold: one being
  // filled, one waiting, one spare.
  static constexpr uint32_t kSpareBuffers = 3;
  static constexpr size_t kMaxJpegThreads = 4;
  // Each conversion thread's converters: NV12, NV12 full range, BGRA.
  using Converters = std::array<std::unique_ptr<V4l2FrameConverter>, 3>;

  bool configureAndStream(const V4l2StreamConfig& config, PlatformError* error);  // needs control_
  void stopStreaming();                                                            // needs control_
  void captureLoop();
  void convertLoop(Converters& converters);
  static size_t convertThreadsFor(uint32_t fourcc);
  void fail(PlatformError error);
  void requeue(uint32_t index);
  PlatformError errorFor(int err, const char* doing) const;

  std::shared_ptr<V4l2DeviceLayer> layer_;
  const std::string path_, name_;

  std::mutex control_;  // the node: open, configure, start, stop
  int fd_ = -1;
  int wake_ = -1;  // eventfd that wakes the capture thread
  std::vector<Mapped> buffers_;
  V4l2StreamConfig asked_, answered_;
  uint32_t bytesPerLine_ = 0;
  bool refusedRate_ = false;
  std::thread capture_;
  std::vector<std::thread> converts_;
  YCbCrEncoding sourceEncoding_;
  std::atomic<bool> streaming_{false}, stopping_{false}, failed_{false};
  std::atomic<int64_t> frameNanos_{33'333'333};

  mutable std::mutex sinksMutex_;
  std::vector<Sink> sinks_;

  std::mutex handoff_;  // the frame between the threads, and the delivery order
  std::condition_variable handoffReady_;
  std::condition_variable turn_;  // a frame was delivered
  std::optional<Pending> pending_;
  uint64_t nextTicket_ = 0;    // frames taken by conversion threads
  uint64_t nextDelivery_ = 0;  // the ticket whose frame is delivered next

  std::vector<Converters> converters_;  // one set per conversion thread
  std::atomic<uint64_t> delivered_{0}, dropped_{0};
};

}  // namespace trovix
