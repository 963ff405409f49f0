#include "ScreenRecorder/core/capture/ChannelExtraction.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>

#include "ScreenRecorder/core/capture/MonoFormatCache.h"

namespace trovix {

namespace {

constexpr uint32_t kBigEndianFlag = 1u << 1;

std::atomic<int64_t> refused{0};

Ref<SampleBuffer> refuse() {
  refused.fetch_add(1, std::memory_order_relaxed);
  return {};
}

// Unrolled by four: the loads of one pass are independent, which roughly
// halves the cost of the strided copy against the plain loop.
template <class Word>
void copyChannel(Word* __restrict out, const uint8_t* in, int64_t frames, int totalChannels, int channel) {
  const Word* __restrict src = reinterpret_cast<const Word*>(in) + channel;
  const size_t t = size_t(totalChannels);
  int64_t i = 0;
  for (; i + 4 <= frames; i += 4, src += 4 * t) {
    out[i] = src[0];
    out[i + 1] = src[t];
    out[i + 2] = src[2 * t];
    out[i + 3] = src[3 * t];
  }
  for (; i < frames; ++i, src += t) out[i] = *src;
}

}  // namespace

int64_t refusedExtractionCount() { return refused.load(std::memory_order_relaxed); }

Ref<SampleBuffer> extractMonoChannel(int channel, int totalChannels, const SampleBuffer& buffer, double sampleRate) {
  if (totalChannels < 1 || channel < 0 || channel >= totalChannels) return refuse();
  if (!buffer.format.isAudio()) return refuse();
  const AudioFormat& f = buffer.format.audio;
  // The buffer's own description must agree with what the caller believes.
  if (f.channelsPerFrame != uint32_t(totalChannels)) return refuse();

  const uint32_t bytesPerSample = f.bitsPerChannel / 8;
  const bool isFloat = f.isFloat();
  if (!((isFloat && bytesPerSample == 4) || (!isFloat && bytesPerSample == 2))) return refuse();
  if ((f.formatFlags & kBigEndianFlag) || !f.isInterleaved()) return refuse();

  const size_t frameBytes = size_t(bytesPerSample) * size_t(totalChannels);
  if (f.bytesPerFrame != 0 && f.bytesPerFrame != frameBytes) return refuse();
  const uint8_t* data = buffer.data();
  const int64_t frames = int64_t(buffer.dataSize() / frameBytes);  // a trailing partial frame is ignored
  if (!data || frames < 1) return refuse();

  if (!std::isfinite(sampleRate) || sampleRate < 1 || sampleRate > double(std::numeric_limits<int32_t>::max()))
    return refuse();
  const FormatDescription* mono = MonoFormatCache::shared().formatDescription(sampleRate, isFloat);
  if (!mono) return refuse();

  auto out = SampleBuffer::makeAudio(mono->audio, frames, buffer.presentationTime);
  if (!out || out->dataSize() < size_t(frames) * bytesPerSample) return refuse();
  out->duration = MediaTime(frames, int32_t(sampleRate));
  out->droppedBefore = buffer.droppedBefore;
  out->lostTailFrames = buffer.lostTailFrames;
  if (isFloat)
    copyChannel(out->samples<uint32_t>(), data, frames, totalChannels, channel);
  else
    copyChannel(out->samples<uint16_t>(), data, frames, totalChannels, channel);
  return out;
}

}  // namespace trovix
