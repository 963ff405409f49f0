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
  const uint32_t deviceChannels = device_->channels();
  auto settings = output_->audioSettings();
  const double rate = settings && settings->sampleRate > 0 ? settings->sampleRate : 48000.0;
  const uint32_t channels = settings && settings->channelsPerFrame > 0 ? settings->channelsPerFrame : deviceChannels;
  const AudioFormat format = settings && !settings->isFloat() && settings->bitsPerChannel == 16
                                 ? AudioFormat::int16(rate, channels)
                                 : AudioFormat::float32(rate, channels);
  const auto framesPerBuffer =
      std::max<int64_t>(1, int64_t(std::llround(rate * double(BufferHandoff::kBufferNanos) / 1e9)));
  buffers_.emplace(format, deviceChannels, framesPerBuffer, kPrefilledBuffers);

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

void PulseRecordStream::letGo() {
  PulseConnection::Lock lock(*connection_);
  if (reader_) reader_->letGo();
}


void PulseRecordStream::failed(const PlatformError& error) {
  if (onFailure_) onFailure_(error);
}

void PulseRecordStream::frames(const float* in, size_t count, int64_t firstFrame, StampBreak before) {
  buffers_->add(in, count, firstFrame, before, [this](Ref<SampleBuffer> done) { handOver(std::move(done)); });
}

void PulseRecordStream::lost(int64_t firstFrame, int64_t count) {
  buffers_->lose(firstFrame, count, [this](Ref<SampleBuffer> done) { handOver(std::move(done)); });
}

void PulseRecordStream::handOver(Ref<SampleBuffer> buffer) {
  // Without a delegate the buffer goes back to the pool; one the handoff
  // cannot take is counted on the output.
  if (auto handoff = output_->handoff()) handoff->push(std::move(buffer));
}

}  // namespace trovix
