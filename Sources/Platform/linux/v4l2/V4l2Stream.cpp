#include "Platform/linux/v4l2/V4l2Stream.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>

#include "Platform/linux/v4l2/V4l2Errors.h"
#include "Platform/media/Clocks.h"
#include "Platform/system/Log.h"

namespace trovix {
namespace {

const Log& log() {
  static const Log l("camera");
  return l;
}

size_t converterIndex(uint32_t format) {
  return format == PixelFormat::BGRA ? 2 : format == PixelFormat::NV12Full ? 1 : 0;
}

}  // namespace

V4l2Stream::V4l2Stream(std::shared_ptr<V4l2DeviceLayer> layer, std::string path, std::string name)
    : layer_(std::move(layer)), path_(std::move(path)), name_(std::move(name)) {}

V4l2Stream::~V4l2Stream() { stop(); }

PlatformError V4l2Stream::errorFor(int err, const char* doing) const { return V4l2Errors::make(err, path_, name_, doing); }

V4l2StreamConfig V4l2Stream::asked() const {
  std::lock_guard lock(const_cast<std::mutex&>(control_));
  return asked_;
}

V4l2StreamConfig V4l2Stream::answered() const {
  std::lock_guard lock(const_cast<std::mutex&>(control_));
  return answered_;
}

std::optional<V4l2Interval> V4l2Stream::currentInterval() {
  std::lock_guard lock(control_);
  if (fd_ < 0 || failed_.load()) return std::nullopt;
  v4l2_streamparm p{};
  p.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (layer_->ioctl(fd_, VIDIOC_G_PARM, &p) != 0) return std::nullopt;
  V4l2Interval iv{p.parm.capture.timeperframe.numerator, p.parm.capture.timeperframe.denominator};
  if (!iv.valid()) return std::nullopt;
  frameNanos_.store(int64_t(iv.seconds() * 1e9 + 0.5));
  return iv;
}

bool V4l2Stream::start(const V4l2StreamConfig& config, PlatformError* error) {
  std::lock_guard lock(control_);
  if (fd_ >= 0) return true;
  fd_ = layer_->open(path_, O_RDWR | O_NONBLOCK);
  if (fd_ < 0) {
    if (error) *error = errorFor(errno, "open");
    return false;
  }
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (!configureAndStream(config, error)) {
    layer_->close(fd_);
    fd_ = -1;
    if (wake_ >= 0) ::close(wake_);
    wake_ = -1;
    return false;
  }
  return true;
}

bool V4l2Stream::reconfigure(const V4l2StreamConfig& config, PlatformError* error) {
  std::lock_guard lock(control_);
  if (fd_ < 0) return false;
  stopStreaming();
  PlatformError why;
  if (configureAndStream(config, &why)) return true;
  if (error) *error = why;
  fail(why);
  return false;
}

bool V4l2Stream::configureAndStream(const V4l2StreamConfig& config, PlatformError* error) {
  auto bail = [&](const char* doing) {
    const int err = errno;
    if (error) *error = errorFor(err, doing);
    for (auto& m : buffers_) layer_->munmap(m.address, m.length);
    buffers_.clear();
    v4l2_requestbuffers none{};
    none.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    none.memory = V4L2_MEMORY_MMAP;
    layer_->ioctl(fd_, VIDIOC_REQBUFS, &none);
    return false;
  };
  asked_ = config;
  v4l2_format f{};
  f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  f.fmt.pix.pixelformat = config.fourcc;
  f.fmt.pix.width = config.width;
  f.fmt.pix.height = config.height;
  f.fmt.pix.field = V4L2_FIELD_NONE;
  if (layer_->ioctl(fd_, VIDIOC_S_FMT, &f) != 0) return bail("set format");
  answered_.fourcc = f.fmt.pix.pixelformat;
  answered_.width = f.fmt.pix.width;
  answered_.height = f.fmt.pix.height;
  bytesPerLine_ = f.fmt.pix.bytesperline;
  // UVC cameras use the BT.601 matrix (the default of the colour spaces their
  // driver reports) unless they say BT.709; uncompressed formats are video
  // range unless the driver says full. A JPEG says its own range.
  sourceEncoding_ = {f.fmt.pix.ycbcr_enc == V4L2_YCBCR_ENC_709 ? YCbCrEncoding::Matrix::BT709
                                                               : YCbCrEncoding::Matrix::BT601,
                     f.fmt.pix.quantization == V4L2_QUANTIZATION_FULL_RANGE};
  if (answered_.fourcc != config.fourcc || answered_.width != config.width || answered_.height != config.height)
    log().error("%s: the driver chose %ux%u instead of %ux%u", name_.c_str(), answered_.width, answered_.height,
                config.width, config.height);

  v4l2_streamparm p{};
  p.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  p.parm.capture.timeperframe = {config.interval.numerator, config.interval.denominator};
  if (config.interval.valid() && layer_->ioctl(fd_, VIDIOC_S_PARM, &p) == 0) {
    answered_.interval = {p.parm.capture.timeperframe.numerator, p.parm.capture.timeperframe.denominator};
  } else {
    p = {};
    p.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (layer_->ioctl(fd_, VIDIOC_G_PARM, &p) == 0)
      answered_.interval = {p.parm.capture.timeperframe.numerator, p.parm.capture.timeperframe.denominator};
  }
  refusedRate_ = config.interval.valid() && answered_.interval.valid() &&
                 std::abs(answered_.interval.seconds() - config.interval.seconds()) > config.interval.seconds() * 0.01;
  if (refusedRate_)
    log().error("%s: the driver runs at %.3f fps instead of the %.3f fps asked", name_.c_str(),
                1.0 / answered_.interval.seconds(), 1.0 / config.interval.seconds());
  if (answered_.interval.valid()) frameNanos_.store(int64_t(answered_.interval.seconds() * 1e9 + 0.5));

  v4l2_requestbuffers req{};
  req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  req.memory = V4L2_MEMORY_MMAP;
  const size_t threads = convertThreadsFor(answered_.fourcc);
  req.count = uint32_t(threads) + kSpareBuffers;
  if (layer_->ioctl(fd_, VIDIOC_REQBUFS, &req) != 0) return bail("request buffers");
  if (req.count < 2) {
    errno = ENOMEM;
    return bail("request buffers");
  }
  for (uint32_t i = 0; i < req.count; ++i) {
    v4l2_buffer b{};
    b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b.memory = V4L2_MEMORY_MMAP;
    b.index = i;
    if (layer_->ioctl(fd_, VIDIOC_QUERYBUF, &b) != 0) return bail("query buffer");
    void* m = layer_->mmap(b.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, b.m.offset);
    if (m == MAP_FAILED) return bail("map buffer");
    buffers_.push_back({m, b.length});
  }
  for (uint32_t i = 0; i < req.count; ++i) {
    v4l2_buffer b{};
    b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b.memory = V4L2_MEMORY_MMAP;
    b.index = i;
    if (layer_->ioctl(fd_, VIDIOC_QBUF, &b) != 0) return bail("queue buffer");
  }
  int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (layer_->ioctl(fd_, VIDIOC_STREAMON, &type) != 0) return bail("start streaming");

  stopping_.store(false);
  failed_.store(false);
  streaming_.store(true);
  {
    std::lock_guard l(handoff_);
    pending_.reset();
    nextTicket_ = nextDelivery_ = 0;
  }
  if (converters_.size() < threads) converters_.resize(threads);
  for (size_t i = 0; i < threads; ++i)
    for (auto& c : converters_[i])
      if (c) c->setSourceEncoding(sourceEncoding_);
  capture_ = std::thread([this] { captureLoop(); });
  for (size_t i = 0; i < threads; ++i) converts_.emplace_back([this, i] { convertLoop(converters_[i]); });
  return true;
}

void V4l2Stream::stopStreaming() {
  {
    // Set under the hand-off lock: the convert thread checks its condition
    // and starts waiting while holding it, so the stop cannot fall between
    // its check and its wait and be lost (it would then wait for ever, and
    // the join below with it).
    std::lock_guard l(handoff_);
    stopping_.store(true);
  }
  if (wake_ >= 0) {
    uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_, &one, sizeof one);
  }
  handoffReady_.notify_all();
  turn_.notify_all();
  auto join = [](std::thread& t) {
    if (!t.joinable()) return;
    if (t.get_id() == std::this_thread::get_id()) t.detach();
    else t.join();
  };
  join(capture_);
  for (auto& t : converts_) join(t);
  converts_.clear();
  if (wake_ >= 0) {
    uint64_t v;
    [[maybe_unused]] auto n = ::read(wake_, &v, sizeof v);
  }
  if (fd_ >= 0 && !buffers_.empty()) {
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    layer_->ioctl(fd_, VIDIOC_STREAMOFF, &type);
    for (auto& m : buffers_) layer_->munmap(m.address, m.length);
    buffers_.clear();
    v4l2_requestbuffers none{};
    none.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    none.memory = V4L2_MEMORY_MMAP;
    layer_->ioctl(fd_, VIDIOC_REQBUFS, &none);
  }
  streaming_.store(false);
}

void V4l2Stream::stop() {
  std::lock_guard lock(control_);
  if (fd_ < 0) return;
  stopStreaming();
  layer_->close(fd_);
  fd_ = -1;
  if (wake_ >= 0) ::close(wake_);
  wake_ = -1;
}

void V4l2Stream::addSink(Sink sink) {
  std::lock_guard lock(sinksMutex_);
  if (sinks_.size() < kMaxSinks) sinks_.push_back(std::move(sink));
}

void V4l2Stream::removeSink(const V4l2VideoDataOutput* output) {
  std::lock_guard lock(sinksMutex_);
  std::erase_if(sinks_, [&](const Sink& s) { return s.output.get() == output; });
}

size_t V4l2Stream::sinkCount() const {
  std::lock_guard lock(sinksMutex_);
  return sinks_.size();
}

void V4l2Stream::requeue(uint32_t index) {
  v4l2_buffer b{};
  b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  b.memory = V4L2_MEMORY_MMAP;
  b.index = index;
  layer_->ioctl(fd_, VIDIOC_QBUF, &b);
}

void V4l2Stream::fail(PlatformError error) {
  if (failed_.exchange(true)) return;
  {
    std::lock_guard l(handoff_);  // as in stopStreaming: the wake-up is not lost
    stopping_.store(true);
  }
  handoffReady_.notify_all();
  turn_.notify_all();
  log().error("%s", error.description.c_str());
  std::vector<Sink> sinks;
  {
    std::lock_guard lock(sinksMutex_);
    sinks.swap(sinks_);
  }
  for (auto& s : sinks)
    if (s.onFailure) s.onFailure(error);
}

void V4l2Stream::captureLoop() {
  const int fd = fd_, wake = wake_;
  while (!stopping_.load()) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    const int r = layer_->poll(fds, 2, 1000);
    if (r < 0) {
      if (errno == EINTR) continue;
      fail(errorFor(errno, "wait for a frame"));
      return;
    }
    if (stopping_.load()) return;
    if (r == 0 || !(fds[0].revents & (POLLIN | POLLERR | POLLHUP | POLLNVAL))) continue;
    v4l2_buffer b{};
    b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b.memory = V4L2_MEMORY_MMAP;
    if (layer_->ioctl(fd, VIDIOC_DQBUF, &b) != 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      fail(errorFor(errno, "dequeue a frame"));
      return;
    }
    const int64_t now = Clocks::hostNanos();
    int64_t pts = now;
    if ((b.flags & V4L2_BUF_FLAG_TIMESTAMP_MASK) == V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC) {
      const int64_t t = int64_t(b.timestamp.tv_sec) * 1'000'000'000 + int64_t(b.timestamp.tv_usec) * 1000;
      if (t <= now + 1'000'000 && t >= now - 2'000'000'000) pts = t;
    }
    Pending frame{b.index, b.bytesused, (b.flags & V4L2_BUF_FLAG_ERROR) != 0, pts};
    std::optional<uint32_t> replaced;
    {
      std::lock_guard lock(handoff_);
      if (pending_) replaced = pending_->index;
      pending_ = frame;
    }
    handoffReady_.notify_one();
    if (replaced) {
      // The conversion is behind: the newer frame wins, the older buffer goes back.
      dropped_.fetch_add(1);
      requeue(*replaced);
    }
  }
}

size_t V4l2Stream::convertThreadsFor(uint32_t fourcc) {
  if (fourcc != V4L2_PIX_FMT_MJPEG) return 1;
  // A 2160p frame takes one core 30-70 ms; leave a core or more to the rest.
  const size_t cores = std::max(1u, std::thread::hardware_concurrency());
  return std::clamp<size_t>(cores / 2, 2, kMaxJpegThreads);
}

void V4l2Stream::convertLoop(Converters& converters) {
  std::array<std::shared_ptr<V4l2VideoDataOutput>, kMaxSinks> outputs;
  std::string why;
  while (true) {
    Pending frame;
    uint64_t ticket = 0;
    {
      std::unique_lock lock(handoff_);
      handoffReady_.wait(lock, [&] { return pending_.has_value() || stopping_.load(); });
      if (stopping_.load()) return;
      frame = *pending_;
      pending_.reset();
      ticket = nextTicket_++;
    }
    size_t count = 0;
    {
      std::lock_guard lock(sinksMutex_);
      for (const auto& s : sinks_) outputs[count++] = s.output;
    }
    // Converted first, one picture per pixel format the outputs ask for.
    std::array<Ref<SampleBuffer>, kMaxSinks> samples;
    if (!frame.damaged && frame.index < buffers_.size()) {
      const auto* data = static_cast<const uint8_t*>(buffers_[frame.index].address);
      const size_t size = std::min<size_t>(frame.bytesUsed, buffers_[frame.index].length);
      const MediaTime duration = answered_.interval.valid()
                                     ? MediaTime::fromNanos(frameNanos_.load())
                                     : MediaTime::fromNanos(33'333'333);
      uint32_t lastFormat = 0;
      Ref<SampleBuffer> sample;
      for (size_t i = 0; i < count; ++i) {
        const uint32_t format = outputs[i]->deliveredFormat();
        if (!sample || format != lastFormat) {
          auto& conv = converters[converterIndex(format)];
          if (!conv) {
            conv = std::make_unique<V4l2FrameConverter>();
            conv->setSourceEncoding(sourceEncoding_);
          }
          auto px = conv->convert(answered_.fourcc, int32_t(answered_.width), int32_t(answered_.height), bytesPerLine_,
                                  data, size, format, &why);
          if (!px) {
            log().info("%s: frame skipped (%s)", name_.c_str(), why.c_str());
            sample = {};
            continue;
          }
          sample = SampleBuffer::makeVideo(std::move(px), MediaTime::fromNanos(frame.pts), duration);
          lastFormat = format;
        }
        samples[i] = sample;
      }
    }
    // Then delivered in the order the frames were taken.
    {
      std::unique_lock lock(handoff_);
      turn_.wait(lock, [&] { return nextDelivery_ == ticket || stopping_.load(); });
      if (stopping_.load()) return;
    }
    for (size_t i = 0; i < count; ++i) {
      if (samples[i] && outputs[i]->deliver(samples[i])) delivered_.fetch_add(1);
      samples[i] = {};
      outputs[i].reset();
    }
    {
      std::lock_guard lock(handoff_);
      ++nextDelivery_;
    }
    turn_.notify_all();
    requeue(frame.index);
  }
}

}  // namespace trovix
