#pragma once
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/linux/v4l2/V4l2DeviceLayer.h"

namespace trovix {

// One size of a fake camera's pixel format and its frame intervals: discrete
// rates, or a continuous range from `slowest` to `fastest` frames per second.
struct FakeFrameSize {
  uint32_t width = 0, height = 0;
  std::vector<double> rates;  // discrete, frames per second (29.97 allowed)
  double fastest = 0, slowest = 0;  // continuous when `rates` is empty
};

struct FakePixelFormat {
  uint32_t fourcc = 0;  // V4L2_PIX_FMT_MJPEG, _YUYV or _NV12
  std::string description;
  std::vector<FakeFrameSize> sizes;
};

// What a camera model tells the driver layer: identity and formats.
struct FakeCameraModel {
  std::string driver = "uvcvideo";
  std::string card;
  std::string busInfo;
  std::vector<FakePixelFormat> formats;
  bool withMetadataNode = true;  // UVC cameras add a metadata node after the capture node
  // Chroma sampling of its Motion-JPEG frames (full range, BT.601 like every
  // UVC camera): 4:2:0 or 4:2:2, the usual UVC output.
  bool jpeg422 = false;
  // Motion-JPEG frames sent in turn instead of the drawn pattern (for
  // benchmarks: a real scene costs far more to decode than the pattern). Each
  // must be of the size the stream runs at.
  std::shared_ptr<const std::vector<std::vector<uint8_t>>> jpegFrames;

  // A UVC 4K webcam on USB: MJPEG up to 3840x2160 at 30 fps, 1080p and 720p
  // at 60; YUYV (bandwidth-bound) 640x480 at 30, 720p at 10, 1080p at 5, 4K at 2.
  static FakeCameraModel uvc4K(std::string busInfo = "usb-0000:00:14.0-2");
  // A 720p camera that only offers YUYV: 1280x720 and 640x360 with continuous
  // intervals from 1 to 30 fps, 640x480 at discrete 30/15 fps.
  static FakeCameraModel hd720(std::string busInfo = "usb-0000:00:14.0-5");
};

// A V4L2 driver in user space, for tests and benchmarks. Nodes are files it
// creates in (and removes from) a folder that stands for /dev, so a watcher on
// that folder sees cameras come and go. Opened nodes are eventfds (poll works
// for real), buffers live in a memfd (mmap works for real), and frames are
// produced on the host clock: frame n of a stream is due n frame intervals
// after STREAMON, carries that instant as its monotonic timestamp and shows
// the moving test pattern of a simulated camera with counter = frames this
// camera has produced. Under the virtual-time executor everything runs in
// virtual time; in lockstep the producer waits (in real time) until the
// backend has handed a frame back before time moves on, so tests are exact.
class FakeV4l2Devices final : public V4l2DeviceLayer, public std::enable_shared_from_this<FakeV4l2Devices> {
 public:
  static std::shared_ptr<FakeV4l2Devices> make(std::string devDir);
  ~FakeV4l2Devices() override;

  const std::string& devDir() const { return devDir_; }

  // Adds a camera at the next free /dev/videoN; returns the capture node.
  std::string plug(const FakeCameraModel& model, uint32_t seed = 7);
  // Takes a camera away: its nodes disappear, calls on its open handles fail
  // with ENODEV and its pollers wake up.
  void unplug(const std::string& capturePath);

  // Faults, per capture node.
  void setOpenError(const std::string& path, int error);  // EACCES, EBUSY... at open (0: none)
  void setBusy(const std::string& path, bool busy);        // another program streams: formats and buffers EBUSY
  // The running stream fails: its next dequeue gives `error` (EIO, say), as
  // every one after it until the stream is started again.
  void failStream(const std::string& path, int error);
  // The driver answers every rate request with this rate instead.
  void setIgnoresRate(const std::string& path, std::optional<double> rate);
  // At `atNanos` (host clock) the camera moves to `rate` by itself.
  void driftRate(const std::string& path, int64_t atNanos, double rate);
  // Producer waits until the backend requeued each frame (see above).
  void setLockstep(bool on);

  struct StreamState {
    bool streaming = false;
    uint32_t fourcc = 0, width = 0, height = 0;
    double rate = 0;
    uint64_t produced = 0;     // frames filled
    uint64_t noBuffer = 0;     // frames due while the backend held every buffer
    int streamStarts = 0;      // STREAMON calls
    int openHandles = 0;
  };
  StreamState state(const std::string& path);

  // V4l2DeviceLayer
  int open(const std::string& path, int flags) override;
  int close(int fd) override;
  int ioctl(int fd, unsigned long request, void* arg) override;
  void* mmap(size_t length, int prot, int flags, int fd, int64_t offset) override;
  int munmap(void* address, size_t length) override;
  int poll(struct pollfd* fds, nfds_t count, int timeoutMillis) override;

  struct Camera;
  struct Handle;

 private:
  explicit FakeV4l2Devices(std::string devDir) : devDir_(std::move(devDir)) {}
  std::shared_ptr<Camera> cameraAt(const std::string& path);
  std::shared_ptr<Handle> handle(int fd);

  std::string devDir_;
  std::mutex mutex_;  // the node and handle tables
  std::map<std::string, std::shared_ptr<Camera>> nodes_;  // path -> camera (metadata nodes too)
  std::map<int, std::shared_ptr<Handle>> handles_;
  int nextIndex_ = 0;
  bool lockstep_ = false;
};

}  // namespace trovix
