#include "Platform/linux/pulse/PulseRecordStream.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace trovix {

namespace {

// Buffers made before the stream starts, so that the capture thread need not
// make any. Out at once are those waiting in the handoff, the one the
// delegate is on and those the delegate still holds on to: a few for a
// source that delivers every 10 ms, a whole block for one that hands over
// seconds at once (2 s for the server's sine source, some network and
// Bluetooth sources). The prefill covers such a block and what follows it
// while the delegate works through it. The pool grows (and keeps what it
// made) whenever more are out at once: for larger blocks, and for a delegate
// that keeps the buffers themselves in queues of its own (the recorder hands
// computer audio's buffers to its writers as they are, so a writer that falls
// behind holds up to its queue's 6 s of them on top of the handoff's 4 s).
constexpr int64_t kPrefilledNanos = 2'500'000'000;
constexpr size_t kPrefilledBuffers = size_t(kPrefilledNanos / BufferHandoff::kBufferNanos);

}  // namespace

PulseRecordStream::PulseRecordStream(std::shared_ptr<PulseConnection> connection,
                                     std::shared_ptr<PulseSourceReader::Registry> readers,
                                     std::shared_ptr<PulseAudioCaptureDevice> device,
                                     std::shared_ptr<PulseAudioDataOutput> output, FailureHandler onFailure)
    : connection_(std::move(connection)),
      readers_(std::move(readers)),
      device_(std::move(device)),
      output_(std::move(output)),
      onFailure_(std::move(onFailure)) {}

PulseRecordStream::~PulseRecordStream() { stop(); }

bool PulseRecordStream::start(PlatformError* error) {
  deviceChannels_ = device_->channels();
  auto settings = output_->audioSettings();
  const double rate = settings && settings->sampleRate > 0 ? settings->sampleRate : 48000.0;
  const uint32_t channels = settings && settings->channelsPerFrame > 0 ? settings->channelsPerFrame : deviceChannels_;
  format_ = settings && !settings->isFloat() && settings->bitsPerChannel == 16 ? AudioFormat::int16(rate, channels)
                                                                               : AudioFormat::float32(rate, channels);
  framesPerBuffer_ = std::max<int64_t>(1, int64_t(std::llround(rate * double(BufferHandoff::kBufferNanos) / 1e9)));
  pool_ = SampleBufferPool::createAudio(format_, framesPerBuffer_, kPrefilledBuffers);
  pending_ = pool_->makeAudio(MediaTime::invalid());
  filled_ = 0;

  PulseConnection::Lock lock(*connection_);
  auto reader = readers_->readerFor(connection_, device_, uint32_t(std::lround(rate)));
  if (!reader->attach(this, error)) return false;
  reader_ = std::move(reader);
  return true;
}

void PulseRecordStream::stop() {
  // The last capture of a source takes its reader down (it locks on its own).
  std::shared_ptr<PulseSourceReader> reader;
  PulseConnection::Lock lock(*connection_);
  if (!reader_) return;
  reader_->detach(this);
  reader = std::move(reader_);
}

void PulseRecordStream::failed(const PlatformError& error) {
  if (onFailure_) onFailure_(error);
}

void PulseRecordStream::frames(const float* in, size_t count, int64_t firstFrame, bool afterLoss) {
  const uint32_t outChannels = format_.channelsPerFrame;
  const uint32_t devChannels = deviceChannels_;
  const bool isFloat = format_.isFloat();
  if (filled_ > 0 && afterLoss) {
    // Audio went missing before these frames: the buffer in hand ends in
    // silence, where that audio was, and the next starts at the new time.
    // Frames are never stamped across the loss, so every capture of the
    // source gives a frame the same time whatever its buffers' phase.
    const size_t sampleBytes = isFloat ? sizeof(float) : sizeof(int16_t);
    std::memset(pending_->data() + size_t(filled_) * outChannels * sampleBytes, 0,
                size_t(framesPerBuffer_ - filled_) * outChannels * sampleBytes);
    finishBuffer();
  }
  size_t at = 0;
  while (at < count) {
    if (filled_ == 0) pendingFirst_ = firstFrame + int64_t(at);
    const size_t take = std::min<size_t>(count - at, size_t(framesPerBuffer_ - filled_));
    uint8_t* base = pending_->data();
    for (size_t f = 0; f < take; ++f) {
      const float* frame = in ? in + (at + f) * devChannels : nullptr;
      const size_t outFrame = size_t(filled_) + f;
      for (uint32_t c = 0; c < outChannels; ++c) {
        float v = 0.f;
        if (frame) v = devChannels == 1 ? frame[0] : (c < devChannels ? frame[c] : 0.f);
        if (isFloat) {
          reinterpret_cast<float*>(base)[outFrame * outChannels + c] = v;
        } else {
          const float scaled = std::clamp(v, -1.f, 1.f) * 32767.f;
          reinterpret_cast<int16_t*>(base)[outFrame * outChannels + c] = int16_t(std::lrintf(scaled));
        }
      }
    }
    filled_ += int64_t(take);
    at += take;
    if (filled_ == framesPerBuffer_) finishBuffer();
  }
}

void PulseRecordStream::finishBuffer() {
  pending_->presentationTime = MediaTime(pendingFirst_, int32_t(format_.sampleRate));
  filled_ = 0;
  auto handoff = output_->handoff();
  Ref<SampleBuffer> done = std::move(pending_);
  pending_ = pool_->makeAudio(MediaTime::invalid());
  // Without a delegate the buffer goes back to the pool; one the handoff
  // cannot take is counted on the output.
  if (handoff) handoff->push(std::move(done));
}

}  // namespace trovix
