#include "Platform/linux/pulse/PulseRecordStream.h"

#include <algorithm>
#include <cmath>

#include "Platform/media/Clocks.h"

namespace trovix {

namespace {

// A jump of the server's clock ahead of the frames counted (data the server
// dropped, a suspended source) larger than this moves the stamps forward.
constexpr int64_t kGapNanos = 40'000'000;
constexpr int kCheckEveryBuffers = 50;
// Buffers made before the stream starts: the server may hand over a burst
// (a source resuming, a busy client thread catching up) of several hundred
// milliseconds at once, and the delegate holds each buffer a while. The pool
// grows past this only when more than that many are out at once.
constexpr size_t kPrefilledBuffers = 32;

int64_t framesAt(int64_t nanos, int64_t rate) {
  return int64_t(std::llround(double(nanos) * double(rate) / 1e9));
}

}  // namespace

PulseRecordStream::PulseRecordStream(std::shared_ptr<PulseConnection> connection,
                                     std::shared_ptr<PulseAudioCaptureDevice> device,
                                     std::shared_ptr<PulseAudioDataOutput> output, FailureHandler onFailure)
    : connection_(std::move(connection)),
      device_(std::move(device)),
      output_(std::move(output)),
      onFailure_(std::move(onFailure)) {}

PulseRecordStream::~PulseRecordStream() { stop(); }

uint64_t PulseRecordStream::droppedBuffers() const { return dropped_.load(); }

bool PulseRecordStream::start(PlatformError* error) {
  deviceChannels_ = device_->channels();
  auto settings = output_->audioSettings();
  const double rate = settings && settings->sampleRate > 0 ? settings->sampleRate : 48000.0;
  const uint32_t channels = settings && settings->channelsPerFrame > 0 ? settings->channelsPerFrame : deviceChannels_;
  format_ = settings && !settings->isFloat() && settings->bitsPerChannel == 16 ? AudioFormat::int16(rate, channels)
                                                                               : AudioFormat::float32(rate, channels);
  framesPerBuffer_ = std::max<int64_t>(1, int64_t(std::llround(rate / 100.0)));
  pool_ = SampleBufferPool::createAudio(format_, framesPerBuffer_, kPrefilledBuffers);
  pending_ = pool_->makeAudio(MediaTime::invalid());

  auto refuse = [&](const std::string& why) {
    if (error) *error = {"trovix.pulse", -1, "Cannot record from " + device_->localizedName() + ": " + why};
    return false;
  };
  if (deviceChannels_ == 0 || deviceChannels_ > PA_CHANNELS_MAX) return refuse("it has no channels.");

  PulseConnection::Lock lock(*connection_);
  pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, uint32_t(rate), uint8_t(deviceChannels_)};
  pa_channel_map map = device_->channelMap();
  if (!pa_channel_map_valid(&map) || map.channels != deviceChannels_)
    pa_channel_map_init_extend(&map, deviceChannels_, PA_CHANNEL_MAP_AUX);
  stream_ = pa_stream_new(connection_->context(), "Trovix capture", &spec, &map);
  if (!stream_) return refuse(pulseErrorText(connection_->context()));
  pa_stream_set_state_callback(
      stream_, [](pa_stream*, void* self) { static_cast<PulseRecordStream*>(self)->streamState(); }, this);
  pa_stream_set_read_callback(
      stream_, [](pa_stream*, size_t, void* self) { static_cast<PulseRecordStream*>(self)->readable(); }, this);

  pa_buffer_attr attr;
  attr.maxlength = uint32_t(-1);
  attr.tlength = uint32_t(-1);
  attr.prebuf = uint32_t(-1);
  attr.minreq = uint32_t(-1);
  attr.fragsize = uint32_t(framesPerBuffer_) * uint32_t(pa_frame_size(&spec));
  const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE |
                                       PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_NO_REMAP_CHANNELS |
                                       PA_STREAM_DONT_MOVE);
  if (pa_stream_connect_record(stream_, device_->sourceName().c_str(), &attr, flags) < 0) {
    const auto text = pulseErrorText(connection_->context());
    pa_stream_unref(stream_);
    stream_ = nullptr;
    return refuse(text);
  }
  const bool settled = connection_->waitLocked([&] {
    auto s = pa_stream_get_state(stream_);
    return s == PA_STREAM_READY || !PA_STREAM_IS_GOOD(s);
  });
  if (!settled || pa_stream_get_state(stream_) != PA_STREAM_READY) {
    const auto text = settled ? pulseErrorText(connection_->context()) : std::string("the sound server did not answer.");
    stopping_ = true;
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
    return refuse(text);
  }
  // Fetch the stream's timing once before data flows, so that the first
  // buffer's stamp already knows the source's latency.
  connection_->runSuccessOperation([&](pa_context_success_cb_t, void* ud) {
    return pa_stream_update_timing_info(
        stream_,
        [](pa_stream*, int success, void* state) {
          // Same layout as the connection's own operation state.
          PulseConnection::finishOperation(state, success != 0);
        },
        ud);
  });
  return true;
}

void PulseRecordStream::stop() {
  PulseConnection::Lock lock(*connection_);
  stopping_ = true;
  if (!stream_) return;
  pa_stream_set_state_callback(stream_, nullptr, nullptr);
  pa_stream_set_read_callback(stream_, nullptr, nullptr);
  if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) pa_stream_disconnect(stream_);
  pa_stream_unref(stream_);
  stream_ = nullptr;
}

void PulseRecordStream::streamState() {
  connection_->signal();
  const auto s = pa_stream_get_state(stream_);
  if (PA_STREAM_IS_GOOD(s) || stopping_ || failed_) return;
  // Killed by the server once it ran: the source went away or the server failed.
  failed_ = true;
  if (onFailure_)
    onFailure_({"trovix.pulse", -2, "The audio device " + device_->localizedName() + " stopped delivering audio."});
}

void PulseRecordStream::readable() {
  if (stopping_) return;
  const size_t frameBytes = size_t(deviceChannels_) * sizeof(float);
  for (;;) {
    const void* data = nullptr;
    size_t bytes = 0;
    if (anchored_ && ++buffersSinceCheck_ >= kCheckEveryBuffers) catchUp();
    if (pa_stream_peek(stream_, &data, &bytes) < 0 || bytes == 0) return;
    const size_t frames = bytes / frameBytes;
    if (!anchored_) anchor(frames);
    if (data) {
      consume(static_cast<const float*>(data), frames);
    } else {
      consume(nullptr, frames);  // a hole in the server's buffer: silence of its length
    }
    pa_stream_drop(stream_);
  }
}

void PulseRecordStream::anchor(size_t framesAvailable) {
  const int64_t now = Clocks::hostNanos();
  const int64_t rate = int64_t(format_.sampleRate);
  pa_usec_t latency = 0;
  int negative = 0;
  int64_t first;
  // Everything already here was recorded before now: the first frame is at
  // least as old as all the unread audio in hand. A loop thread that came
  // late to its first read holds more than the server's latency says.
  size_t inHand = framesAvailable;
  const size_t readable = pa_stream_readable_size(stream_);
  if (readable != size_t(-1)) inHand = std::max(inHand, readable / (size_t(deviceChannels_) * sizeof(float)));
  first = now - int64_t(inHand) * 1'000'000'000 / rate;
  if (pa_stream_get_timing_info(stream_) && pa_stream_get_latency(stream_, &latency, &negative) == 0 && !negative)
    first = std::min(first, now - int64_t(latency) * 1000);
  anchorFrame_ = framesAt(first, rate);
  produced_ = 0;
  anchored_ = true;
}

void PulseRecordStream::catchUp() {
  // Stamps follow the frames counted. When the server's clock puts the next
  // unread frame well after the count (frames lost on the way, a suspended
  // source), the stamps jump forward by the gap; they never go back.
  buffersSinceCheck_ = 0;
  pa_usec_t latency = 0;
  int negative = 0;
  if (pa_stream_get_latency(stream_, &latency, &negative) != 0 || negative) return;
  const int64_t rate = int64_t(format_.sampleRate);
  const int64_t now = Clocks::hostNanos();
  // The next unread frame is at least as old as all the unread audio in hand
  // (a loop thread running late holds more than the latency counts).
  int64_t next = now - int64_t(latency) * 1000;
  const size_t readable = pa_stream_readable_size(stream_);
  if (readable != size_t(-1))
    next = std::min(next, now - int64_t(readable / (size_t(deviceChannels_) * sizeof(float))) * 1'000'000'000 / rate);
  const int64_t measured = framesAt(next, rate);
  const int64_t counted = anchorFrame_ + produced_ + filled_;
  if ((measured - counted) * 1'000'000'000 / rate > kGapNanos) anchorFrame_ += measured - counted;
}

void PulseRecordStream::consume(const float* in, size_t count) {
  const uint32_t outChannels = format_.channelsPerFrame;
  const uint32_t devChannels = deviceChannels_;
  const bool isFloat = format_.isFloat();
  size_t at = 0;
  while (at < count) {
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
  const int64_t rate = int64_t(format_.sampleRate);
  pending_->presentationTime = MediaTime(anchorFrame_ + produced_, int32_t(rate));
  produced_ += framesPerBuffer_;
  filled_ = 0;
  auto handoff = output_->handoff();
  Ref<SampleBuffer> done = std::move(pending_);
  pending_ = pool_->makeAudio(MediaTime::invalid());
  if (!handoff || !handoff->push(std::move(done))) dropped_.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace trovix
