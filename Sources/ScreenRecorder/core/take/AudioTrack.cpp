#include "ScreenRecorder/core/take/AudioTrack.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <cstring>
#include <utility>

namespace trovix {

bool containsNonZeroSample(const SampleBuffer& buffer) {
  const uint8_t* p = buffer.data();
  const size_t n = buffer.dataSize();
  if (!p || n < 1) return false;
  // Word-wise first, then the tail, so a long silent buffer is cheap.
  size_t i = 0;
  for (; i + sizeof(uint64_t) <= n; i += sizeof(uint64_t)) {
    uint64_t w;
    std::memcpy(&w, p + i, sizeof w);
    if (w != 0) return true;
  }
  for (; i < n; ++i) {
    if (p[i] != 0) return true;
  }
  return false;
}

void AudioTrackWriter::appendToFileAndReference(const Ref<SampleBuffer>& buffer,
                                                const std::vector<std::shared_ptr<AssetWriterInput>>& moreReferences) {
  // A buffer that stands only for lost audio opens no track: an input that
  // delivered nothing in the take leaves its files empty, as one that never
  // delivered anything does.
  if (!firstSamplePTS && buffer->lostTailFrames >= buffer->numSamples) return;
  // Drops told by the track's first buffer were before the track.
  const SampleBuffer::Drops drops = lastSamplePTS ? buffer->droppedBefore : SampleBuffer::Drops{};
  droppedBufferCount += drops.buffers;
  fillMissingAudio(*buffer, drops.nanos, moreReferences);
  const MediaTime ownEnd = buffer->presentationTime + buffer->duration;
  if (!firstSamplePTS) {
    if (!sessionStart) {
      firstSamplePTS = buffer->presentationTime;
    } else if (const MediaTime& pts = buffer->presentationTime;
               pts >= *sessionStart || (buffer->duration.isNumeric() && buffer->endTime() > *sessionStart)) {
      firstSamplePTS = *sessionStart;
    }
  } else if (nextFileTime_) {
    // Right after the samples before it, in every file alike.
    buffer->presentationTime = *nextFileTime_;
  }
  if (firstSamplePTS && buffer->duration.isNumeric()) nextFileTime_ = buffer->endTime();
  if (!sawSignal && containsNonZeroSample(*buffer)) sawSignal = true;
  lastSamplePTS = ownEnd;
  countLostTail(*buffer);
  write(buffer, moreReferences);
}

void AudioTrackWriter::countLostTail(const SampleBuffer& buffer) {
  if (!buffer.format.isAudio() || !(buffer.format.audio.sampleRate > 0)) return;
  const double rate = buffer.format.audio.sampleRate;
  const auto frames = int64_t(buffer.numSamples);
  // Audio in it ends the stretch before.
  if (buffer.lostTailFrames < frames) inLoss_ = false;
  if (buffer.lostTailFrames <= 0 || !firstSamplePTS) return;
  // Only what lies in the take.
  int64_t lost = std::min(buffer.lostTailFrames, frames);
  if (sessionStart && buffer.presentationTime.isNumeric()) {
    const double inTake = (buffer.endTime() - *sessionStart).seconds() * rate;
    lost = std::min<int64_t>(lost, std::max<int64_t>(0, std::llround(inTake)));
  }
  if (lost > 0) countLost(lost, rate);
}

void AudioTrackWriter::countLost(int64_t frames, double rate) {
  if (!inLoss_) ++lostAudioGaps;
  inLoss_ = true;
  lostAudioSeconds += double(frames) / rate;
}

void AudioTrackWriter::write(const Ref<SampleBuffer>& buffer,
                             const std::vector<std::shared_ptr<AssetWriterInput>>& moreReferences) {
  if (input->isReadyForMoreMediaData()) {
    input->append(buffer);
  } else {
    ++droppedBufferCount;
  }
  if (referenceInput && referenceInput->isReadyForMoreMediaData()) referenceInput->append(buffer);
  for (const auto& reference : moreReferences) {
    if (reference->isReadyForMoreMediaData()) reference->append(buffer);
  }
}

void AudioTrackWriter::fillMissingAudio(const SampleBuffer& next, int64_t droppedNanos,
                                        const std::vector<std::shared_ptr<AssetWriterInput>>& moreReferences) {
  // Only inside the take: before the first written sample the writers line
  // their files up with the session start on their own.
  if (!lastSamplePTS || !firstSamplePTS || !nextFileTime_ || !next.format.isAudio()) return;
  const AudioFormat& format = next.format.audio;
  if (!(format.sampleRate > 0) || format.bytesPerFrame == 0) return;
  // The stretch between the last buffer's end and this one's start, by their
  // own times.
  MediaTime from = *lastSamplePTS;
  if (sessionStart && from < *sessionStart) from = *sessionStart;
  const MediaTime& to = next.presentationTime;
  if (!from.isNumeric() || !to.isNumeric()) return;
  const int32_t rate = int32_t(std::lround(format.sampleRate));
  int64_t frames = (to - from).nanos() < kLostAudioNanos ? 0 : std::max<int64_t>(0, (to - from).convertScale(rate).value);
  if (frames <= 0) return;
  // What the dropped buffers do not account for is the input's: it goes on
  // with the silence the buffer before ended in for it.
  const int64_t droppedFrames = droppedNanos > 0 ? MediaTime::fromNanos(droppedNanos).convertScale(rate).value : 0;
  const int64_t lostFrames = frames - droppedFrames;
  if (lostFrames > 0 && (droppedFrames == 0 || MediaTime(lostFrames, rate).nanos() >= kLostAudioNanos))
    countLost(lostFrames, format.sampleRate);
  // In pieces of a second at most, so a long gap needs no large block and
  // the writers' queues take it like any other audio. A gap longer than a
  // writer's queue holds waits for the writers to take each piece, and the
  // buffer after it (a few seconds at most in all, for a writer that stopped
  // taking anything): silence or audio left out would put everything after
  // it early.
  MediaTime at = *nextFileTime_;
  const auto deadline = std::chrono::steady_clock::now() + kLongestSilenceWait;
  while (frames > 0) {
    const int64_t piece = std::min<int64_t>(frames, rate);
    auto silence = SampleBuffer::makeAudio(format, piece, at);
    waitForWriters(moreReferences, deadline);
    write(silence, moreReferences);
    at = silence->endTime();
    frames -= piece;
  }
  // And for the buffer that follows.
  waitForWriters(moreReferences, deadline);
  nextFileTime_ = at;
}

void AudioTrackWriter::waitForWriters(const std::vector<std::shared_ptr<AssetWriterInput>>& moreReferences,
                                      std::chrono::steady_clock::time_point deadline) const {
  auto ready = [&] {
    if (!input->isReadyForMoreMediaData()) return false;
    if (referenceInput && !referenceInput->isReadyForMoreMediaData()) return false;
    return std::all_of(moreReferences.begin(), moreReferences.end(),
                       [](const auto& r) { return r->isReadyForMoreMediaData(); });
  };
  while (!ready() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void AudioTrack::append(const Ref<SampleBuffer>& buffer) { appendToFileAndReference(buffer, webcamReferenceInputs); }

}  // namespace trovix
