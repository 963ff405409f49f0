#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "Platform/media/MediaTime.h"
#include "Platform/media/Ref.h"

namespace trovix {

constexpr uint32_t fourCC(const char (&s)[5]) {
  return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) | (uint32_t(uint8_t(s[2])) << 8) |
         uint32_t(uint8_t(s[3]));
}

// Pixel format codes (four-character codes, as capture devices report them).
namespace PixelFormat {
constexpr uint32_t BGRA = fourCC("BGRA");
constexpr uint32_t NV12 = fourCC("420v");      // bi-planar 4:2:0, video range
constexpr uint32_t NV12Full = fourCC("420f");  // bi-planar 4:2:0, full range
}  // namespace PixelFormat

// An audio stream description.
struct AudioFormat {
  enum Flags : uint32_t { Float = 1u << 0, SignedInteger = 1u << 2, Packed = 1u << 3, NonInterleaved = 1u << 5 };
  double sampleRate = 0;
  uint32_t formatFlags = 0;
  uint32_t bytesPerFrame = 0;
  uint32_t channelsPerFrame = 0;
  uint32_t bitsPerChannel = 0;

  static AudioFormat float32(double rate, uint32_t channels) {
    return {rate, Float | Packed, 4 * channels, channels, 32};
  }
  static AudioFormat int16(double rate, uint32_t channels) {
    return {rate, SignedInteger | Packed, 2 * channels, channels, 16};
  }
  bool isFloat() const { return formatFlags & Float; }
  bool isInterleaved() const { return !(formatFlags & NonInterleaved); }
  friend bool operator==(const AudioFormat&, const AudioFormat&) = default;
};

struct VideoFormat {
  int32_t width = 0;
  int32_t height = 0;
  uint32_t pixelFormat = 0;
  friend bool operator==(const VideoFormat&, const VideoFormat&) = default;
};

struct FormatDescription {
  enum class Kind { None, Audio, Video };
  Kind kind = Kind::None;
  AudioFormat audio;
  VideoFormat video;
  static FormatDescription forAudio(const AudioFormat& a) { return {Kind::Audio, a, {}}; }
  static FormatDescription forVideo(const VideoFormat& v) { return {Kind::Video, {}, v}; }
  bool isAudio() const { return kind == Kind::Audio; }
  bool isVideo() const { return kind == Kind::Video; }
};

// Status a screen-capture frame carries as an attachment.
enum class ScreenFrameStatus { Complete = 0, Idle = 1, Blank = 2, Suspended = 3, Started = 4, Stopped = 5 };

class PixelBufferPool;

// Planar or packed pixels. Planes live in one zero-filled allocation owned by
// the buffer, recycled through its pool. Large pictures (a 4K frame is 33 MB)
// are put in huge pages where the system offers them: a new buffer then costs
// a few page faults instead of thousands, which on some machines would hold
// up the thread that made it for a good part of a second.
class PixelBuffer : public RefCounted {
 public:
  struct Plane {
    uint8_t* base = nullptr;
    int32_t width = 0;   // in samples of the plane (NV12 chroma: width / 2 pairs)
    int32_t height = 0;
    int32_t bytesPerRow = 0;
  };
  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  uint32_t pixelFormat() const { return format_; }
  int planeCount() const { return planeCount_; }
  const Plane& plane(int i) const { return planes_[size_t(i)]; }
  uint8_t* baseAddress(int plane = 0) const { return planes_[size_t(plane)].base; }
  int32_t bytesPerRow(int plane = 0) const { return planes_[size_t(plane)].bytesPerRow; }
  // Readers bracket their access; pixel memory stays put, so these only count.
  void lockForReading() const {}
  void unlockForReading() const {}

  // A stand-alone buffer (not pooled). Sizes must be positive.
  static Ref<PixelBuffer> make(int32_t width, int32_t height, uint32_t pixelFormat);

 protected:
  void lastReleased() override;

 private:
  friend class PixelBufferPool;
  PixelBuffer() = default;
  void allocate(int32_t width, int32_t height, uint32_t format);

  int32_t width_ = 0, height_ = 0;
  uint32_t format_ = 0;
  int planeCount_ = 0;
  std::array<Plane, 2> planes_{};
  struct FreeStorage {
    void operator()(uint8_t* p) const;
  };
  std::unique_ptr<uint8_t, FreeStorage> storage_;
  PixelBufferPool* pool_ = nullptr;
  std::shared_ptr<PixelBufferPool> poolKeepAlive_;
};

// Recycles pixel buffers of one size and format. Buffers keep their pool alive.
class PixelBufferPool : public std::enable_shared_from_this<PixelBufferPool> {
 public:
  static std::shared_ptr<PixelBufferPool> create(int32_t width, int32_t height, uint32_t pixelFormat);
  Ref<PixelBuffer> make();
  size_t freeCount() const;

 private:
  friend class PixelBuffer;
  PixelBufferPool(int32_t w, int32_t h, uint32_t f) : width_(w), height_(h), format_(f) {}
  void recycle(PixelBuffer* b);
  int32_t width_, height_;
  uint32_t format_;
  mutable std::mutex mutex_;
  std::vector<PixelBuffer*> free_;
 public:
  ~PixelBufferPool();
};

class SampleBufferPool;

// A timed media sample: audio frames in a contiguous, writable block, or one
// video frame with its pixel buffer. Sample buffers come from a process-wide
// pool and go back to it on their last release; audio buffers made by a
// SampleBufferPool go back to that pool instead.
class SampleBuffer : public RefCounted {
 public:
  MediaTime presentationTime = MediaTime::invalid();
  MediaTime duration = MediaTime::invalid();
  MediaTime decodeTime = MediaTime::invalid();
  FormatDescription format;
  int64_t numSamples = 0;  // audio frames; 1 for a video frame
  Ref<PixelBuffer> pixelBuffer;
  std::optional<ScreenFrameStatus> frameStatus;

  // Buffers the capture side made but dropped right before this one, because
  // the hand-off to the delegate was full (its queue had fallen behind): how
  // many, and how much they lasted together. Set on the first buffer a
  // hand-off passes on after such drops, and only there, so the stretch of
  // time missing before this buffer is known to be Trovix's own loss, not
  // audio the input lost. Zero on every other buffer (and on every buffer
  // coming out of a pool). A buffer made from this one for the same place in
  // the stream (one channel taken out of it) carries it on.
  struct Drops {
    int64_t buffers = 0;
    int64_t nanos = 0;
  };
  Drops droppedBefore;
  // Frames at the end of this audio buffer that are silence standing for
  // audio the input lost: a capture ends its buffer in hand with silence at
  // a loss and starts the next at the new time, so the loss is this much
  // longer than the gap between the two buffers' times (all of its frames:
  // a buffer of lost audio that no audio followed before the capture
  // ended). Zero on every other buffer (and on every buffer coming out of a
  // pool); a buffer made from this one for the same place in the stream
  // carries it on.
  int64_t lostTailFrames = 0;

  // Audio data (empty for video). Contiguous and writable in place.
  uint8_t* data() { return data_.data(); }
  const uint8_t* data() const { return data_.data(); }
  size_t dataSize() const { return data_.size(); }
  template <class T>
  T* samples() { return reinterpret_cast<T*>(data_.data()); }
  template <class T>
  const T* samples() const { return reinterpret_cast<const T*>(data_.data()); }

  // The end of the sample: presentation time plus duration.
  MediaTime endTime() const { return presentationTime + duration; }

  // An audio buffer of `frames` frames in `fmt`, zero-filled, with duration
  // frames / rate at the sample rate's timescale.
  static Ref<SampleBuffer> makeAudio(const AudioFormat& fmt, int64_t frames, MediaTime pts);
  // A video sample around `pixels`.
  static Ref<SampleBuffer> makeVideo(Ref<PixelBuffer> pixels, MediaTime pts, MediaTime duration);
  // A copy with new timing that shares the pixel buffer (audio data is copied).
  Ref<SampleBuffer> copyWithNewTiming(MediaTime pts, MediaTime duration) const;

  // How many sample buffers the pool holds ready (for tests and benchmarks).
  static size_t pooledCount();

 protected:
  void lastReleased() override;

 private:
  friend class SampleBufferPool;
  SampleBuffer() = default;
  static Ref<SampleBuffer> obtain();
  std::vector<uint8_t> data_;
  SampleBufferPool* pool_ = nullptr;
  std::shared_ptr<SampleBufferPool> poolKeepAlive_;
};

// Audio buffers of one format and length, made ahead of time, for a thread
// that must not touch the heap per buffer (a capture callback). A buffer
// returns here on its last release with its storage kept, and keeps the pool
// alive while it is out. Only when more buffers are out than were ever made
// does make() allocate a new one (and the pool keeps it from then on).
class SampleBufferPool : public std::enable_shared_from_this<SampleBufferPool> {
 public:
  static std::shared_ptr<SampleBufferPool> createAudio(const AudioFormat& format, int64_t frames, size_t prefill);
  ~SampleBufferPool();
  SampleBufferPool(const SampleBufferPool&) = delete;
  SampleBufferPool& operator=(const SampleBufferPool&) = delete;

  // A zero-filled buffer of the pool's format and length stamped `pts`.
  Ref<SampleBuffer> makeAudio(MediaTime pts);
  size_t freeCount() const;
  // Buffers made so far: the prefill plus every one made when none was free.
  size_t madeCount() const;

 private:
  friend class SampleBuffer;
  SampleBufferPool(const AudioFormat& format, int64_t frames) : format_(format), frames_(frames) {}
  SampleBuffer* makeOne();  // mutex_ held
  void recycle(SampleBuffer* b);

  AudioFormat format_;
  int64_t frames_;
  mutable std::mutex mutex_;
  std::vector<SampleBuffer*> free_;  // capacity: every buffer made, so recycling never allocates
  size_t made_ = 0;
};

}  // namespace trovix
