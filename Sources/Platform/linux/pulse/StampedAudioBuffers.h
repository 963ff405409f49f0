#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

#include "Platform/media/SampleBuffer.h"

namespace trovix {

// How a run of frames stands to the frames before it.
enum class StampBreak {
  none,       // they follow one another
  afterLoss,  // audio went missing before them
};

// A source's frames (float32, its own channels) cut into sample buffers of
// one length in an output's format (float32 or int16, its channels: a mono
// source copied to every channel, missing channels silent), each stamped with
// the host frame of its first frame at the output's rate. Buffers come from a
// pool made up front, so cutting allocates nothing per buffer.
//
// Frames never share a buffer across a loss: the buffer in hand ends in
// silence, where the lost audio was (and says so: `lostTailFrames`), and the
// next starts at the new time, so every cutting of a source gives a frame the
// same time whatever its buffers' phase. On one thread at a time.
class StampedAudioBuffers {
 public:
  StampedAudioBuffers(const AudioFormat& format, uint32_t sourceChannels, int64_t framesPerBuffer, size_t prefill)
      : format_(format),
        sourceChannels_(sourceChannels),
        framesPerBuffer_(framesPerBuffer),
        pool_(SampleBufferPool::createAudio(format, framesPerBuffer, prefill)),
        pending_(pool_->makeAudio(MediaTime::invalid())) {}

  int64_t framesPerBuffer() const { return framesPerBuffer_; }

  // Adds `count` frames (nullptr: silence of that length) whose first lies at
  // host frame `firstFrame`; `done(Ref<SampleBuffer>)` gets every buffer
  // filled.
  template <class Done>
  void add(const float* in, size_t count, int64_t firstFrame, StampBreak before, Done&& done) {
    if (filled_ > 0 && before == StampBreak::afterLoss) endInLoss(done);
    size_t at = 0;
    while (at < count) {
      if (filled_ == 0) pendingFirst_ = firstFrame + int64_t(at);
      const size_t take = std::min<size_t>(count - at, size_t(framesPerBuffer_ - filled_));
      convert(in ? in + at * sourceChannels_ : nullptr, take);
      filled_ += int64_t(take);
      at += take;
      if (filled_ == framesPerBuffer_) finish(done);
    }
  }

  // Audio that never came: `count` frames from host frame `firstFrame`,
  // right after the frames added so far, and nothing after them yet. The
  // buffer in hand ends in silence, and a buffer of silence (a buffer's
  // length at most, made for it: this comes once, at a take's stop) ends
  // where the lost audio does, both standing for lost audio; the stretch
  // between them is a gap in their times, which a track writes as silence
  // too.
  template <class Done>
  void lose(int64_t firstFrame, int64_t count, Done&& done) {
    int64_t left = count;
    if (filled_ > 0) {
      left -= framesPerBuffer_ - filled_;
      endInLoss(done);
    }
    if (left <= 0) return;
    const int64_t frames = std::min(left, framesPerBuffer_);
    auto last = SampleBuffer::makeAudio(format_, frames,
                                        MediaTime(firstFrame + count - frames, int32_t(format_.sampleRate)));
    last->lostTailFrames = frames;
    done(std::move(last));
  }

 private:
  // Silence from the frames in hand to the buffer's end, standing for lost
  // audio; the buffer goes.
  template <class Done>
  void endInLoss(Done&& done) {
    const size_t frameBytes = size_t(format_.channelsPerFrame) * sampleBytes();
    std::memset(pending_->data() + size_t(filled_) * frameBytes, 0, size_t(framesPerBuffer_ - filled_) * frameBytes);
    pending_->lostTailFrames = framesPerBuffer_ - filled_;
    finish(done);
  }
  size_t sampleBytes() const { return format_.isFloat() ? sizeof(float) : sizeof(int16_t); }
  void convert(const float* in, size_t frames) {
    const uint32_t outChannels = format_.channelsPerFrame;
    uint8_t* base = pending_->data();
    for (size_t f = 0; f < frames; ++f) {
      const float* frame = in ? in + f * sourceChannels_ : nullptr;
      const size_t outFrame = size_t(filled_) + f;
      for (uint32_t c = 0; c < outChannels; ++c) {
        float v = 0.f;
        if (frame) v = sourceChannels_ == 1 ? frame[0] : (c < sourceChannels_ ? frame[c] : 0.f);
        if (format_.isFloat()) {
          reinterpret_cast<float*>(base)[outFrame * outChannels + c] = v;
        } else {
          const float scaled = std::clamp(v, -1.f, 1.f) * 32767.f;
          reinterpret_cast<int16_t*>(base)[outFrame * outChannels + c] = int16_t(std::lrintf(scaled));
        }
      }
    }
  }
  template <class Done>
  void finish(Done&& done) {
    pending_->presentationTime = MediaTime(pendingFirst_, int32_t(format_.sampleRate));
    filled_ = 0;
    Ref<SampleBuffer> full = std::move(pending_);
    pending_ = pool_->makeAudio(MediaTime::invalid());
    done(std::move(full));
  }

  AudioFormat format_;
  uint32_t sourceChannels_;
  int64_t framesPerBuffer_;
  std::shared_ptr<SampleBufferPool> pool_;
  Ref<SampleBuffer> pending_;
  int64_t filled_ = 0;
  int64_t pendingFirst_ = 0;  // host frame of the pending buffer's first frame
};

}  // namespace trovix
