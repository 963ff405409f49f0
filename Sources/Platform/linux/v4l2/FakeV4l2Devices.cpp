#include "Platform/linux/v4l2/FakeV4l2Devices.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}
#include <libyuv/convert_from_argb.h>

#include "Platform/linux/v4l2/V4l2Formats.h"
#include "Platform/media/Clocks.h"
#include "Platform/sim/SimPattern.h"
#include "Platform/sim/SimTicker.h"

namespace trovix {

// ---- models -------------------------------------------------------------------

FakeCameraModel FakeCameraModel::uvc4K(std::string busInfo) {
  FakeCameraModel m;
  m.card = "4K USB Camera";
  m.busInfo = std::move(busInfo);
  const std::vector<double> mjpegStd = {30, 25, 24, 20, 15, 10, 5};
  const std::vector<double> mjpegFast = {60, 50, 30, 25, 24, 20, 15, 10, 5};
  m.formats.push_back({V4L2_PIX_FMT_MJPEG,
                       "Motion-JPEG",
                       {{3840, 2160, mjpegStd, 0, 0},
                        {2560, 1440, mjpegStd, 0, 0},
                        {1920, 1080, mjpegFast, 0, 0},
                        {1280, 720, mjpegFast, 0, 0},
                        {640, 480, mjpegFast, 0, 0}}});
  m.formats.push_back({V4L2_PIX_FMT_YUYV,
                       "YUYV 4:2:2",
                       {{640, 480, {30, 24, 20, 15, 10, 5}, 0, 0},
                        {1280, 720, {10, 5}, 0, 0},
                        {1920, 1080, {5}, 0, 0},
                        {3840, 2160, {2}, 0, 0}}});
  return m;
}

FakeCameraModel FakeCameraModel::hd720(std::string busInfo) {
  FakeCameraModel m;
  m.driver = "fake-hd";
  m.card = "HD Camera";
  m.busInfo = std::move(busInfo);
  m.withMetadataNode = false;
  m.formats.push_back({V4L2_PIX_FMT_YUYV,
                       "YUYV 4:2:2",
                       {{1280, 720, {}, 30, 1}, {640, 480, {30, 15}, 0, 0}, {640, 360, {}, 30, 1}}});
  return m;
}

// ---- the driver's state ----------------------------------------------------------

namespace {

V4l2Interval intervalOfRate(double rate) {
  auto d = FrameRateRange::between(rate, rate).minFrameDuration;
  return V4l2Interval::of(d).value_or(V4l2Interval{1, 30});
}

uint32_t bytesPerLine(uint32_t fourcc, uint32_t w) { return fourcc == V4L2_PIX_FMT_YUYV ? w * 2 : fourcc == V4L2_PIX_FMT_NV12 ? w : 0; }

uint32_t imageSize(uint32_t fourcc, uint32_t w, uint32_t h) {
  switch (fourcc) {
    case V4L2_PIX_FMT_YUYV:
      return w * h * 2;
    case V4L2_PIX_FMT_NV12:
      return w * h * 3 / 2;
    default:
      return w * h;  // compressed: what the camera says it may need
  }
}

// Encodes the pattern as Motion-JPEG the way a camera would (full range,
// BT.601 matrix, 4:2:0 or 4:2:2).
class JpegEncoder {
 public:
  ~JpegEncoder() { reset(); }
  // Encodes `bgra` into `out`; returns the bytes written, 0 on failure or
  // when they do not fit.
  size_t encode(const PixelBuffer& bgra, bool yuv422, uint8_t* out, size_t capacity) {
    const int w = bgra.width(), h = bgra.height();
    const AVPixelFormat format = yuv422 ? AV_PIX_FMT_YUVJ422P : AV_PIX_FMT_YUVJ420P;
    if (!ctx_ || ctx_->width != w || ctx_->height != h || ctx_->pix_fmt != format) open(w, h, format);
    if (!ctx_) return 0;
    if (av_frame_make_writable(frame_) < 0) return 0;
    if (yuv422)
      libyuv::ARGBToJ422(bgra.baseAddress(), bgra.bytesPerRow(), frame_->data[0], frame_->linesize[0],
                         frame_->data[1], frame_->linesize[1], frame_->data[2], frame_->linesize[2], w, h);
    else
      libyuv::ARGBToJ420(bgra.baseAddress(), bgra.bytesPerRow(), frame_->data[0], frame_->linesize[0],
                         frame_->data[1], frame_->linesize[1], frame_->data[2], frame_->linesize[2], w, h);
    frame_->pts = pts_++;
    if (avcodec_send_frame(ctx_, frame_) < 0) return 0;
    if (avcodec_receive_packet(ctx_, packet_) < 0) return 0;
    size_t n = size_t(packet_->size);
    if (n > capacity) n = 0;
    else std::memcpy(out, packet_->data, n);
    av_packet_unref(packet_);
    return n;
  }

 private:
  void open(int w, int h, AVPixelFormat format) {
    reset();
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    if (!codec) return;
    ctx_ = avcodec_alloc_context3(codec);
    ctx_->width = w;
    ctx_->height = h;
    ctx_->pix_fmt = format;
    ctx_->time_base = {1, 30};
    ctx_->flags |= AV_CODEC_FLAG_QSCALE;
    ctx_->global_quality = FF_QP2LAMBDA * 4;
    if (avcodec_open2(ctx_, codec, nullptr) < 0) {
      avcodec_free_context(&ctx_);
      return;
    }
    frame_ = av_frame_alloc();
    frame_->format = format;
    frame_->width = w;
    frame_->height = h;
    av_frame_get_buffer(frame_, 32);
    packet_ = av_packet_alloc();
  }
  void reset() {
    if (ctx_) avcodec_free_context(&ctx_);
    if (frame_) av_frame_free(&frame_);
    if (packet_) av_packet_free(&packet_);
  }
  AVCodecContext* ctx_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  int64_t pts_ = 0;
};

struct Drift {
  int64_t at;
  double rate;
};

struct Buffer {
  bool queued = false, done = false;
  uint32_t bytesUsed = 0, sequence = 0;
  int64_t timestampNanos = 0;
};

}  // namespace

struct FakeV4l2Devices::Handle {
  int fd = -1;  // an eventfd: readable while a filled buffer waits or the camera is gone
  std::shared_ptr<Camera> camera;
  bool metadata = false;
};

struct FakeV4l2Devices::Camera {
  FakeCameraModel model;
  uint32_t seed = 0;
  std::string capturePath, metadataPath;

  std::mutex mutex;
  std::condition_variable requeued;
  bool gone = false;
  int openError = 0;
  bool busy = false;
  int streamError = 0;  // what the running stream's next dequeue fails with (0: none)
  std::optional<double> ignoresRate;
  std::vector<Drift> drifts;
  bool lockstep = false;

  uint32_t fourcc = 0, width = 0, height = 0;
  V4l2Interval interval{1, 30};

  std::vector<Handle*> handles;  // open handles (to wake them)
  Handle* owner = nullptr;       // the handle that holds the buffers
  int memfd = -1;
  uint8_t* mapping = nullptr;
  size_t bufferSize = 0;
  std::vector<Buffer> buffers;
  std::deque<uint32_t> queued, done;
  bool streaming = false;
  std::shared_ptr<SimTicker> ticker;
  uint32_t sequence = 0;
  uint32_t counter = 0;
  uint64_t produced = 0, noBuffer = 0;
  int streamStarts = 0;

  Ref<PixelBuffer> picture;
  JpegEncoder jpeg;

  void signal(Handle* h) {
    uint64_t one = 1;
    if (h && ::write(h->fd, &one, sizeof one) < 0) {
    }
  }
  void drainSignal(Handle* h) {
    uint64_t v;
    if (h && ::read(h->fd, &v, sizeof v) < 0) {
    }
  }

  void releaseBuffers() {
    if (mapping) ::munmap(mapping, bufferSize * buffers.size());
    if (memfd >= 0) ::close(memfd);
    mapping = nullptr;
    memfd = -1;
    buffers.clear();
    queued.clear();
    done.clear();
    bufferSize = 0;
  }

  // Fills the next queued buffer with frame `due`; needs mutex.
  std::optional<uint32_t> produce(int64_t due) {
    for (auto it = drifts.begin(); it != drifts.end();) {
      if (it->at <= due) {
        interval = intervalOfRate(it->rate);
        if (ticker) ticker->setPeriod(interval.duration());
        it = drifts.erase(it);
      } else {
        ++it;
      }
    }
    const uint32_t number = counter++;
    if (queued.empty()) {
      ++noBuffer;
      return std::nullopt;
    }
    const uint32_t index = queued.front();
    queued.pop_front();
    auto& b = buffers[index];
    uint8_t* dst = mapping + size_t(index) * bufferSize;
    if (fourcc == V4L2_PIX_FMT_MJPEG && model.jpegFrames && !model.jpegFrames->empty()) {
      const auto& recorded = (*model.jpegFrames)[number % model.jpegFrames->size()];
      b.bytesUsed = recorded.size() <= bufferSize ? uint32_t(recorded.size()) : 0;
      std::memcpy(dst, recorded.data(), b.bytesUsed);
      return finish(index, due);
    }
    if (!picture || uint32_t(picture->width()) != width || uint32_t(picture->height()) != height)
      picture = PixelBuffer::make(int32_t(width), int32_t(height), PixelFormat::BGRA);
    SimPattern::draw(*picture, number, seed, false);
    const int w = int(width), h = int(height);
    switch (fourcc) {
      case V4L2_PIX_FMT_YUYV:
        libyuv::ARGBToYUY2(picture->baseAddress(), picture->bytesPerRow(), dst, w * 2, w, h);
        b.bytesUsed = uint32_t(w * h * 2);
        break;
      case V4L2_PIX_FMT_NV12:
        libyuv::ARGBToNV12(picture->baseAddress(), picture->bytesPerRow(), dst, w, dst + size_t(w) * size_t(h), w, w,
                           h);
        b.bytesUsed = uint32_t(w * h * 3 / 2);
        break;
      default:
        b.bytesUsed = uint32_t(jpeg.encode(*picture, model.jpeg422, dst, bufferSize));
        break;
    }
    return finish(index, due);
  }

  uint32_t finish(uint32_t index, int64_t due) {
    auto& b = buffers[index];
    b.queued = false;
    b.done = true;
    b.sequence = sequence++;
    b.timestampNanos = due;
    done.push_back(index);
    ++produced;
    signal(owner);
    return index;
  }
};

// ---- the device table ----------------------------------------------------------------

std::shared_ptr<FakeV4l2Devices> FakeV4l2Devices::make(std::string devDir) {
  std::filesystem::create_directories(devDir);
  return std::shared_ptr<FakeV4l2Devices>(new FakeV4l2Devices(std::move(devDir)));
}

FakeV4l2Devices::~FakeV4l2Devices() {
  std::vector<std::shared_ptr<Camera>> cams;
  {
    std::lock_guard lock(mutex_);
    for (auto& [p, c] : nodes_) cams.push_back(c);
    for (auto& [fd, h] : handles_) ::close(fd);
    handles_.clear();
    nodes_.clear();
  }
  for (auto& c : cams) {
    std::shared_ptr<SimTicker> t;
    {
      std::lock_guard lock(c->mutex);
      c->streaming = false;
      t = std::move(c->ticker);
      c->requeued.notify_all();
    }
    if (t) t->stop();
    std::lock_guard lock(c->mutex);
    c->releaseBuffers();
  }
}

std::string FakeV4l2Devices::plug(const FakeCameraModel& model, uint32_t seed) {
  auto cam = std::make_shared<Camera>();
  cam->model = model;
  cam->seed = seed;
  const auto& first = model.formats.front();
  cam->fourcc = first.fourcc;
  cam->width = first.sizes.front().width;
  cam->height = first.sizes.front().height;
  std::vector<std::string> created;
  {
    std::lock_guard lock(mutex_);
    cam->lockstep = lockstep_;
    cam->capturePath = devDir_ + "/video" + std::to_string(nextIndex_++);
    nodes_[cam->capturePath] = cam;
    created.push_back(cam->capturePath);
    if (model.withMetadataNode) {
      cam->metadataPath = devDir_ + "/video" + std::to_string(nextIndex_++);
      nodes_[cam->metadataPath] = cam;
      created.push_back(cam->metadataPath);
    }
  }
  for (const auto& p : created) std::ofstream(p).put('\n');
  return cam->capturePath;
}

void FakeV4l2Devices::unplug(const std::string& path) {
  auto cam = cameraAt(path);
  if (!cam) return;
  {
    std::lock_guard lock(mutex_);
    nodes_.erase(cam->capturePath);
    if (!cam->metadataPath.empty()) nodes_.erase(cam->metadataPath);
  }
  std::error_code ec;
  std::filesystem::remove(cam->capturePath, ec);
  if (!cam->metadataPath.empty()) std::filesystem::remove(cam->metadataPath, ec);
  std::shared_ptr<SimTicker> t;
  {
    std::lock_guard lock(cam->mutex);
    cam->gone = true;
    cam->streaming = false;
    t = std::move(cam->ticker);
    for (auto* h : cam->handles) cam->signal(h);
    cam->requeued.notify_all();
  }
  if (t) t->stop();
}

std::shared_ptr<FakeV4l2Devices::Camera> FakeV4l2Devices::cameraAt(const std::string& path) {
  std::lock_guard lock(mutex_);
  auto it = nodes_.find(path);
  return it == nodes_.end() ? nullptr : it->second;
}

std::shared_ptr<FakeV4l2Devices::Handle> FakeV4l2Devices::handle(int fd) {
  std::lock_guard lock(mutex_);
  auto it = handles_.find(fd);
  return it == handles_.end() ? nullptr : it->second;
}

void FakeV4l2Devices::setOpenError(const std::string& path, int error) {
  if (auto c = cameraAt(path)) {
    std::lock_guard lock(c->mutex);
    c->openError = error;
  }
}

void FakeV4l2Devices::setBusy(const std::string& path, bool busy) {
  if (auto c = cameraAt(path)) {
    std::lock_guard lock(c->mutex);
    c->busy = busy;
  }
}

void FakeV4l2Devices::failStream(const std::string& path, int error) {
  if (auto c = cameraAt(path)) {
    std::lock_guard lock(c->mutex);
    if (!c->streaming) return;
    c->streamError = error;
    for (auto* h : c->handles) c->signal(h);
  }
}

void FakeV4l2Devices::setIgnoresRate(const std::string& path, std::optional<double> rate) {
  if (auto c = cameraAt(path)) {
    std::lock_guard lock(c->mutex);
    c->ignoresRate = rate;
    if (rate) c->interval = intervalOfRate(*rate);
  }
}

void FakeV4l2Devices::driftRate(const std::string& path, int64_t atNanos, double rate) {
  if (auto c = cameraAt(path)) {
    std::lock_guard lock(c->mutex);
    c->drifts.push_back({atNanos, rate});
  }
}

void FakeV4l2Devices::setLockstep(bool on) {
  std::vector<std::shared_ptr<Camera>> cams;
  {
    std::lock_guard lock(mutex_);
    lockstep_ = on;
    for (auto& [p, c] : nodes_) cams.push_back(c);
  }
  for (auto& c : cams) {
    std::lock_guard lock(c->mutex);
    c->lockstep = on;
  }
}

FakeV4l2Devices::StreamState FakeV4l2Devices::state(const std::string& path) {
  StreamState s;
  auto c = cameraAt(path);
  if (!c) return s;
  std::lock_guard lock(c->mutex);
  s.streaming = c->streaming;
  s.fourcc = c->fourcc;
  s.width = c->width;
  s.height = c->height;
  s.rate = c->interval.valid() ? 1.0 / c->interval.seconds() : 0;
  s.produced = c->produced;
  s.noBuffer = c->noBuffer;
  s.streamStarts = c->streamStarts;
  s.openHandles = int(c->handles.size());
  return s;
}

// ---- system calls ----------------------------------------------------------------------

int FakeV4l2Devices::open(const std::string& path, int) {
  auto cam = cameraAt(path);
  if (!cam) {
    errno = ENOENT;
    return -1;
  }
  std::lock_guard lock(cam->mutex);
  if (cam->gone) {
    errno = ENODEV;
    return -1;
  }
  if (cam->openError) {
    errno = cam->openError;
    return -1;
  }
  int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return -1;
  auto h = std::make_shared<Handle>();
  h->fd = fd;
  h->camera = cam;
  h->metadata = path == cam->metadataPath;
  cam->handles.push_back(h.get());
  std::lock_guard tableLock(mutex_);
  handles_[fd] = h;
  return fd;
}

int FakeV4l2Devices::close(int fd) {
  std::shared_ptr<Handle> h;
  {
    std::lock_guard lock(mutex_);
    auto it = handles_.find(fd);
    if (it == handles_.end()) {
      errno = EBADF;
      return -1;
    }
    h = it->second;
    handles_.erase(it);
  }
  auto& cam = *h->camera;
  std::shared_ptr<SimTicker> t;
  {
    std::lock_guard lock(cam.mutex);
    std::erase(cam.handles, h.get());
    if (cam.owner == h.get()) {
      cam.streaming = false;
      t = std::move(cam.ticker);
      cam.owner = nullptr;
      cam.requeued.notify_all();
    }
  }
  if (t) t->stop();
  {
    std::lock_guard lock(cam.mutex);
    if (!cam.owner && !cam.buffers.empty()) cam.releaseBuffers();
  }
  return ::close(fd);
}

void* FakeV4l2Devices::mmap(size_t length, int prot, int flags, int fd, int64_t offset) {
  auto h = handle(fd);
  if (!h) {
    errno = EBADF;
    return MAP_FAILED;
  }
  std::lock_guard lock(h->camera->mutex);
  auto& cam = *h->camera;
  if (cam.gone) {
    errno = ENODEV;
    return MAP_FAILED;
  }
  if (cam.owner != h.get() || cam.memfd < 0 || offset < 0 ||
      size_t(offset) + length > cam.bufferSize * cam.buffers.size()) {
    errno = EINVAL;
    return MAP_FAILED;
  }
  return ::mmap(nullptr, length, prot, flags, cam.memfd, off_t(offset));
}

int FakeV4l2Devices::munmap(void* address, size_t length) { return ::munmap(address, length); }

int FakeV4l2Devices::poll(struct pollfd* fds, nfds_t count, int timeoutMillis) {
  return ::poll(fds, count, timeoutMillis);
}

int FakeV4l2Devices::ioctl(int fd, unsigned long request, void* arg) {
  auto h = handle(fd);
  if (!h) {
    errno = EBADF;
    return -1;
  }
  auto& cam = *h->camera;
  std::unique_lock lock(cam.mutex);
  auto fail = [](int e) {
    errno = e;
    return -1;
  };
  if (cam.gone) return fail(ENODEV);
  const auto& model = cam.model;

  if (request == VIDIOC_QUERYCAP) {
    auto* c = static_cast<v4l2_capability*>(arg);
    *c = {};
    std::strncpy(reinterpret_cast<char*>(c->driver), model.driver.c_str(), sizeof c->driver - 1);
    std::strncpy(reinterpret_cast<char*>(c->card), model.card.c_str(), sizeof c->card - 1);
    std::strncpy(reinterpret_cast<char*>(c->bus_info), model.busInfo.c_str(), sizeof c->bus_info - 1);
    c->version = 0x060100;
    c->capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING | V4L2_CAP_DEVICE_CAPS;
    c->device_caps = h->metadata ? (V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING)
                                 : (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING);
    return 0;
  }
  if (h->metadata) return fail(ENOTTY);

  auto findFormat = [&](uint32_t fourcc) -> const FakePixelFormat* {
    for (const auto& f : model.formats)
      if (f.fourcc == fourcc) return &f;
    return nullptr;
  };
  auto findSize = [&](const FakePixelFormat& f, uint32_t w, uint32_t hgt) -> const FakeFrameSize* {
    for (const auto& s : f.sizes)
      if (s.width == w && s.height == hgt) return &s;
    return nullptr;
  };

  switch (request) {
    case VIDIOC_ENUM_FMT: {
      auto* d = static_cast<v4l2_fmtdesc*>(arg);
      if (d->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || d->index >= model.formats.size()) return fail(EINVAL);
      const auto& f = model.formats[d->index];
      d->pixelformat = f.fourcc;
      d->flags = f.fourcc == V4L2_PIX_FMT_MJPEG ? V4L2_FMT_FLAG_COMPRESSED : 0;
      std::strncpy(reinterpret_cast<char*>(d->description), f.description.c_str(), sizeof d->description - 1);
      return 0;
    }
    case VIDIOC_ENUM_FRAMESIZES: {
      auto* e = static_cast<v4l2_frmsizeenum*>(arg);
      auto* f = findFormat(e->pixel_format);
      if (!f || e->index >= f->sizes.size()) return fail(EINVAL);
      e->type = V4L2_FRMSIZE_TYPE_DISCRETE;
      e->discrete.width = f->sizes[e->index].width;
      e->discrete.height = f->sizes[e->index].height;
      return 0;
    }
    case VIDIOC_ENUM_FRAMEINTERVALS: {
      auto* e = static_cast<v4l2_frmivalenum*>(arg);
      auto* f = findFormat(e->pixel_format);
      auto* s = f ? findSize(*f, e->width, e->height) : nullptr;
      if (!s) return fail(EINVAL);
      if (s->rates.empty()) {
        if (e->index > 0) return fail(EINVAL);
        e->type = V4L2_FRMIVAL_TYPE_CONTINUOUS;
        auto fast = intervalOfRate(s->fastest), slow = intervalOfRate(s->slowest);
        e->stepwise.min = {fast.numerator, fast.denominator};
        e->stepwise.max = {slow.numerator, slow.denominator};
        e->stepwise.step = {1, 1};
        return 0;
      }
      if (e->index >= s->rates.size()) return fail(EINVAL);
      auto iv = intervalOfRate(s->rates[e->index]);
      e->type = V4L2_FRMIVAL_TYPE_DISCRETE;
      e->discrete = {iv.numerator, iv.denominator};
      return 0;
    }
    case VIDIOC_G_FMT:
    case VIDIOC_S_FMT:
    case VIDIOC_TRY_FMT: {
      auto* f = static_cast<v4l2_format*>(arg);
      if (f->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return fail(EINVAL);
      auto& p = f->fmt.pix;
      if (request != VIDIOC_G_FMT) {
        if (request == VIDIOC_S_FMT && (cam.busy || (cam.owner && cam.owner != h.get()) || !cam.buffers.empty()))
          return fail(EBUSY);
        // Like a driver: the closest size the format has.
        const FakePixelFormat* pf = findFormat(p.pixelformat);
        if (!pf) pf = &model.formats.front();
        const FakeFrameSize* best = &pf->sizes.front();
        for (const auto& s : pf->sizes)
          if (std::llabs(int64_t(s.width) * s.height - int64_t(p.width) * p.height) <
              std::llabs(int64_t(best->width) * best->height - int64_t(p.width) * p.height))
            best = &s;
        if (request == VIDIOC_S_FMT) {
          cam.fourcc = pf->fourcc;
          cam.width = best->width;
          cam.height = best->height;
          if (!cam.ignoresRate) {
            double top = best->rates.empty() ? best->fastest : best->rates.front();
            cam.interval = intervalOfRate(top);
          }
        } else {
          p.pixelformat = pf->fourcc;
          p.width = best->width;
          p.height = best->height;
          p.bytesperline = bytesPerLine(pf->fourcc, best->width);
          p.sizeimage = imageSize(pf->fourcc, best->width, best->height);
          p.field = V4L2_FIELD_NONE;
          return 0;
        }
      }
      p.pixelformat = cam.fourcc;
      p.width = cam.width;
      p.height = cam.height;
      p.field = V4L2_FIELD_NONE;
      p.bytesperline = bytesPerLine(cam.fourcc, cam.width);
      p.sizeimage = imageSize(cam.fourcc, cam.width, cam.height);
      p.colorspace = V4L2_COLORSPACE_SRGB;
      return 0;
    }
    case VIDIOC_G_PARM:
    case VIDIOC_S_PARM: {
      auto* p = static_cast<v4l2_streamparm*>(arg);
      if (p->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return fail(EINVAL);
      if (request == VIDIOC_S_PARM) {
        if (cam.busy || cam.streaming) return fail(EBUSY);
        const auto& want = p->parm.capture.timeperframe;
        if (cam.ignoresRate) {
          cam.interval = intervalOfRate(*cam.ignoresRate);
        } else if (want.numerator && want.denominator) {
          // The nearest rate the current size offers.
          const FakeFrameSize* s = nullptr;
          if (auto* f = findFormat(cam.fourcc)) s = findSize(*f, cam.width, cam.height);
          double asked = double(want.denominator) / double(want.numerator);
          if (s && !s->rates.empty()) {
            double best = s->rates.front();
            for (double r : s->rates)
              if (std::fabs(r - asked) < std::fabs(best - asked)) best = r;
            cam.interval = intervalOfRate(best);
          } else if (s) {
            asked = std::clamp(asked, s->slowest, s->fastest);
            cam.interval = V4l2Interval::of(FrameRateRange::between(asked, asked).minFrameDuration)
                               .value_or(V4l2Interval{want.numerator, want.denominator});
          }
        }
      }
      *p = {};
      p->type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      p->parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
      p->parm.capture.timeperframe = {cam.interval.numerator, cam.interval.denominator};
      return 0;
    }
    case VIDIOC_REQBUFS: {
      auto* r = static_cast<v4l2_requestbuffers*>(arg);
      if (r->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || r->memory != V4L2_MEMORY_MMAP) return fail(EINVAL);
      if (cam.owner && cam.owner != h.get()) return fail(EBUSY);
      if (cam.streaming) return fail(EBUSY);
      if (r->count == 0) {
        cam.releaseBuffers();
        cam.owner = nullptr;
        return 0;
      }
      if (cam.busy) return fail(EBUSY);
      cam.releaseBuffers();
      const uint32_t count = std::clamp<uint32_t>(r->count, 2, 8);
      const size_t page = size_t(sysconf(_SC_PAGESIZE));
      cam.bufferSize = (imageSize(cam.fourcc, cam.width, cam.height) + page - 1) / page * page;
      cam.memfd = memfd_create("fake-v4l2", MFD_CLOEXEC);
      if (cam.memfd < 0 || ftruncate(cam.memfd, off_t(cam.bufferSize * count)) != 0) {
        cam.releaseBuffers();
        return fail(ENOMEM);
      }
      void* m = ::mmap(nullptr, cam.bufferSize * count, PROT_READ | PROT_WRITE, MAP_SHARED, cam.memfd, 0);
      if (m == MAP_FAILED) {
        cam.releaseBuffers();
        return fail(ENOMEM);
      }
      cam.mapping = static_cast<uint8_t*>(m);
      cam.buffers.assign(count, Buffer{});
      cam.owner = h.get();
      r->count = count;
      return 0;
    }
    case VIDIOC_QUERYBUF:
    case VIDIOC_QBUF:
    case VIDIOC_DQBUF: {
      auto* b = static_cast<v4l2_buffer*>(arg);
      if (b->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || b->memory != V4L2_MEMORY_MMAP) return fail(EINVAL);
      if (cam.owner != h.get()) return fail(EBUSY);
      if (request == VIDIOC_DQBUF) {
        if (!cam.streaming) return fail(EINVAL);
        if (cam.streamError) return fail(cam.streamError);
        if (cam.done.empty()) {
          cam.drainSignal(h.get());
          return fail(EAGAIN);
        }
        const uint32_t i = cam.done.front();
        cam.done.pop_front();
        if (cam.done.empty()) cam.drainSignal(h.get());
        auto& buf = cam.buffers[i];
        buf.done = false;
        b->index = i;
        b->bytesused = buf.bytesUsed;
        b->sequence = buf.sequence;
        b->flags = V4L2_BUF_FLAG_MAPPED | V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC | V4L2_BUF_FLAG_TSTAMP_SRC_SOE;
        if (buf.bytesUsed == 0) b->flags |= V4L2_BUF_FLAG_ERROR;
        b->timestamp.tv_sec = buf.timestampNanos / 1'000'000'000;
        b->timestamp.tv_usec = (buf.timestampNanos % 1'000'000'000) / 1000;
        b->field = V4L2_FIELD_NONE;
        b->length = uint32_t(cam.bufferSize);
        b->m.offset = uint32_t(size_t(i) * cam.bufferSize);
        return 0;
      }
      if (b->index >= cam.buffers.size()) return fail(EINVAL);
      auto& buf = cam.buffers[b->index];
      if (request == VIDIOC_QUERYBUF) {
        b->length = uint32_t(cam.bufferSize);
        b->m.offset = uint32_t(size_t(b->index) * cam.bufferSize);
        b->flags = V4L2_BUF_FLAG_MAPPED | (buf.queued ? V4L2_BUF_FLAG_QUEUED : 0);
        return 0;
      }
      if (buf.queued || buf.done) return fail(EINVAL);
      buf.queued = true;
      cam.queued.push_back(b->index);
      cam.requeued.notify_all();
      return 0;
    }
    case VIDIOC_STREAMON: {
      if (cam.owner != h.get() || cam.buffers.empty()) return fail(EINVAL);
      if (cam.streaming) return 0;
      cam.streaming = true;
      cam.streamError = 0;
      cam.sequence = 0;
      ++cam.streamStarts;
      auto ticker = SimTicker::make(SerialQueue::create("com.trovix.fake-v4l2." + cam.capturePath));
      cam.ticker = ticker;
      std::weak_ptr<Camera> weak = h->camera;
      const MediaTime period = cam.interval.duration();
      lock.unlock();
      ticker->start(Clocks::hostNanos(), period, [weak](int64_t, int64_t due) {
        auto c = weak.lock();
        if (!c) return;
        std::unique_lock l(c->mutex);
        if (!c->streaming) return;
        auto index = c->produce(due);
        if (!index || !c->lockstep) return;
        // Until the backend has handed this frame back (real time, bounded).
        const uint32_t i = *index;
        c->requeued.wait_for(l, std::chrono::seconds(10), [&] {
          return !c->streaming || c->gone || i >= c->buffers.size() || c->buffers[i].queued;
        });
      }, 1);
      return 0;
    }
    case VIDIOC_STREAMOFF: {
      if (cam.owner != h.get()) return fail(EINVAL);
      cam.streaming = false;
      auto t = std::move(cam.ticker);
      cam.requeued.notify_all();
      lock.unlock();
      if (t) t->stop();
      lock.lock();
      for (auto& b : cam.buffers) b.queued = b.done = false;
      cam.queued.clear();
      cam.done.clear();
      cam.drainSignal(h.get());
      return 0;
    }
    default:
      return fail(ENOTTY);
  }
}

}  // namespace trovix
