#include "Platform/media/SampleBuffer.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

namespace trovix {

// ---- PixelBuffer -----------------------------------------------------------

namespace {

constexpr size_t kHugePage = size_t(2) << 20;

// Zero-filled memory for `bytes` of pixels, 64-byte aligned; from a block
// of whole huge pages once it would fill at least one.
uint8_t* allocatePixels(size_t bytes) {
  const bool huge = bytes >= kHugePage;
  const size_t alignment = huge ? kHugePage : 64;
  const size_t size = (bytes + alignment - 1) / alignment * alignment;
  void* p = std::aligned_alloc(alignment, size);
  if (!p) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
  if (huge) madvise(p, size, MADV_HUGEPAGE);  // only advice: small pages otherwise
#endif
  std::memset(p, 0, size);
  return static_cast<uint8_t*>(p);
}

}  // namespace

void PixelBuffer::FreeStorage::operator()(uint8_t* p) const { std::free(p); }

void PixelBuffer::allocate(int32_t w, int32_t h, uint32_t f) {
  if (w <= 0 || h <= 0) throw std::invalid_argument("pixel buffer size must be positive");
  width_ = w;
  height_ = h;
  format_ = f;
  planes_ = {};
  if (f == PixelFormat::NV12 || f == PixelFormat::NV12Full) {
    // Rows aligned to 64 bytes; chroma plane holds interleaved CbCr pairs.
    int32_t lumaStride = (w + 63) & ~63;
    int32_t chromaW = (w + 1) / 2, chromaH = (h + 1) / 2;
    int32_t chromaStride = (chromaW * 2 + 63) & ~63;
    storage_.reset(allocatePixels(size_t(lumaStride) * size_t(h) + size_t(chromaStride) * size_t(chromaH)));
    planeCount_ = 2;
    planes_[0] = {storage_.get(), w, h, lumaStride};
    planes_[1] = {storage_.get() + size_t(lumaStride) * size_t(h), chromaW, chromaH, chromaStride};
  } else {
    int32_t stride = (w * 4 + 63) & ~63;
    storage_.reset(allocatePixels(size_t(stride) * size_t(h)));
    planeCount_ = 1;
    planes_[0] = {storage_.get(), w, h, stride};
  }
}

Ref<PixelBuffer> PixelBuffer::make(int32_t w, int32_t h, uint32_t f) {
  auto* b = new PixelBuffer();
  b->allocate(w, h, f);
  return Ref<PixelBuffer>(b);
}

void PixelBuffer::lastReleased() {
  if (pool_) {
    auto keep = std::move(poolKeepAlive_);  // the pool may go with this buffer
    pool_->recycle(this);
  } else {
    delete this;
  }
}

std::shared_ptr<PixelBufferPool> PixelBufferPool::create(int32_t w, int32_t h, uint32_t f) {
  return std::shared_ptr<PixelBufferPool>(new PixelBufferPool(w, h, f));
}

Ref<PixelBuffer> PixelBufferPool::make() {
  PixelBuffer* b = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (!free_.empty()) {
      b = free_.back();
      free_.pop_back();
    }
  }
  if (!b) {
    b = new PixelBuffer();
    b->allocate(width_, height_, format_);
    b->pool_ = this;
  }
  b->poolKeepAlive_ = shared_from_this();
  return Ref<PixelBuffer>(b);
}

void PixelBufferPool::recycle(PixelBuffer* b) {
  std::lock_guard lock(mutex_);
  free_.push_back(b);
}

size_t PixelBufferPool::freeCount() const {
  std::lock_guard lock(mutex_);
  return free_.size();
}

PixelBufferPool::~PixelBufferPool() {
  for (auto* b : free_) delete b;
}

// ---- SampleBuffer ----------------------------------------------------------

namespace {
struct SamplePool {
  std::mutex mutex;
  std::vector<SampleBuffer*> free;
};
SamplePool& samplePool() {
  static auto* p = new SamplePool();  // never destroyed: buffers may outlive statics
  return *p;
}
}  // namespace

Ref<SampleBuffer> SampleBuffer::obtain() {
  SampleBuffer* b = nullptr;
  {
    auto& p = samplePool();
    std::lock_guard lock(p.mutex);
    if (!p.free.empty()) {
      b = p.free.back();
      p.free.pop_back();
    }
  }
  if (!b) b = new SampleBuffer();
  return Ref<SampleBuffer>(b);
}

void SampleBuffer::lastReleased() {
  if (pool_) {
    // Format, length and storage stay for the next use.
    presentationTime = decodeTime = MediaTime::invalid();
    frameStatus.reset();
    droppedBefore = {};
    lostTailFrames = 0;
    resetCount();
    auto keep = std::move(poolKeepAlive_);  // the pool may go with this buffer
    pool_->recycle(this);
    return;
  }
  presentationTime = duration = decodeTime = MediaTime::invalid();
  format = {};
  numSamples = 0;
  pixelBuffer.reset();
  frameStatus.reset();
  droppedBefore = {};
  lostTailFrames = 0;
  data_.clear();  // keeps capacity
  resetCount();
  auto& p = samplePool();
  std::lock_guard lock(p.mutex);
  if (p.free.size() < 4096) {
    p.free.push_back(this);
    return;
  }
  delete this;
}

size_t SampleBuffer::pooledCount() {
  auto& p = samplePool();
  std::lock_guard lock(p.mutex);
  return p.free.size();
}

Ref<SampleBuffer> SampleBuffer::makeAudio(const AudioFormat& fmt, int64_t frames, MediaTime pts) {
  auto b = obtain();
  b->format = FormatDescription::forAudio(fmt);
  b->numSamples = frames;
  b->presentationTime = pts;
  int32_t ts = fmt.sampleRate > 0 ? int32_t(fmt.sampleRate) : 1;
  b->duration = MediaTime(frames, ts);
  b->data_.assign(size_t(frames) * fmt.bytesPerFrame, 0);
  return b;
}

std::shared_ptr<SampleBufferPool> SampleBufferPool::createAudio(const AudioFormat& format, int64_t frames,
                                                                size_t prefill) {
  std::shared_ptr<SampleBufferPool> pool(new SampleBufferPool(format, frames));
  std::lock_guard lock(pool->mutex_);
  pool->free_.reserve(prefill);
  for (size_t i = 0; i < prefill; ++i) pool->free_.push_back(pool->makeOne());
  return pool;
}

SampleBufferPool::~SampleBufferPool() {
  for (auto* b : free_) delete b;
}

SampleBuffer* SampleBufferPool::makeOne() {
  // Storage only: makeAudio() sets every field at each use.
  auto* b = new SampleBuffer();
  b->pool_ = this;
  b->data_.assign(size_t(frames_) * format_.bytesPerFrame, 0);
  ++made_;
  if (free_.capacity() < made_) free_.reserve(made_ * 2);
  return b;
}

Ref<SampleBuffer> SampleBufferPool::makeAudio(MediaTime pts) {
  SampleBuffer* b = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (!free_.empty()) {
      b = free_.back();
      free_.pop_back();
    } else {
      b = makeOne();
    }
  }
  // Whoever had the buffer may have changed its fields.
  b->format = FormatDescription::forAudio(format_);
  b->numSamples = frames_;
  b->duration = MediaTime(frames_, format_.sampleRate > 0 ? int32_t(format_.sampleRate) : 1);
  b->presentationTime = pts;
  b->pixelBuffer.reset();
  b->data_.resize(size_t(frames_) * format_.bytesPerFrame);
  std::fill(b->data_.begin(), b->data_.end(), uint8_t(0));
  b->poolKeepAlive_ = shared_from_this();
  return Ref<SampleBuffer>(b);
}

void SampleBufferPool::recycle(SampleBuffer* b) {
  std::lock_guard lock(mutex_);
  free_.push_back(b);
}

size_t SampleBufferPool::freeCount() const {
  std::lock_guard lock(mutex_);
  return free_.size();
}

size_t SampleBufferPool::madeCount() const {
  std::lock_guard lock(mutex_);
  return made_;
}

Ref<SampleBuffer> SampleBuffer::makeVideo(Ref<PixelBuffer> pixels, MediaTime pts, MediaTime dur) {
  auto b = obtain();
  b->format = FormatDescription::forVideo({pixels->width(), pixels->height(), pixels->pixelFormat()});
  b->numSamples = 1;
  b->presentationTime = pts;
  b->duration = dur;
  b->pixelBuffer = std::move(pixels);
  return b;
}

Ref<SampleBuffer> SampleBuffer::copyWithNewTiming(MediaTime pts, MediaTime dur) const {
  auto b = obtain();
  b->format = format;
  b->numSamples = numSamples;
  b->presentationTime = pts;
  b->duration = dur;
  b->decodeTime = MediaTime::invalid();
  b->pixelBuffer = pixelBuffer;
  b->frameStatus = frameStatus;
  b->data_.assign(data_.begin(), data_.end());
  return b;
}

}  // namespace trovix
