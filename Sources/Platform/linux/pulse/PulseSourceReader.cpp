#include "Platform/linux/pulse/PulseSourceReader.h"

#include <pulse/rtclock.h>

#include <algorithm>
#include <cmath>

#include "Platform/linux/pulse/PulseCaptureBackend.h"
#include "Platform/linux/pulse/ServerTime.h"
#include "Platform/media/Clocks.h"

namespace trovix {

namespace {

// How often the timeline is looked at while the stream runs: what waits is
// judged, and a report asked for when it wants one.
constexpr pa_usec_t kTickUsec = 10'000;

}  // namespace

std::shared_ptr<PulseSourceReader> PulseSourceReader::Registry::readerFor(
    const std::shared_ptr<PulseConnection>& connection, const std::shared_ptr<PulseAudioCaptureDevice>& device,
    uint32_t rate) {
  const auto key = std::make_pair(device->sourceName(), rate);
  if (auto found = readers_[key].lock(); found && found->usable() && found->channels() == device->channels())
    return found;
  auto made = std::make_shared<PulseSourceReader>(connection, device, rate);
  readers_[key] = made;
  return made;
}

PulseSourceReader::PulseSourceReader(std::shared_ptr<PulseConnection> connection,
                                     std::shared_ptr<PulseAudioCaptureDevice> device, uint32_t rate)
    : connection_(std::move(connection)),
      device_(std::move(device)),
      rate_(rate),
      channels_(device_->channels()),
      timeline_(rate, device_->isMonitor() ? SourceTimeline::Placed::wherePlays : SourceTimeline::Placed::whereRecorded) {}

PulseSourceReader::~PulseSourceReader() {
  PulseConnection::Lock lock(*connection_);
  disconnect();
}

bool PulseSourceReader::attach(Tap* tap, PlatformError* error) {
  if (!stream_ && !connect(error)) return false;
  taps_.push_back(tap);
  return true;
}

void PulseSourceReader::detach(Tap* tap) {
  std::erase(taps_, tap);
  if (taps_.empty()) disconnect();
}

bool PulseSourceReader::connect(PlatformError* error) {
  auto refuse = [&](const std::string& why) {
    if (error) *error = {"trovix.pulse", -1, "Cannot record from " + device_->localizedName() + ": " + why};
    return false;
  };
  if (failed_) return refuse("the sound server stopped the recording.");
  if (channels_ == 0 || channels_ > PA_CHANNELS_MAX) return refuse("it has no channels.");
  // A reader its last capture left starts its timing afresh.
  timeline_.reset();
  dropped_ = 0;
  chunkRead_ = 0;

  pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, rate_, uint8_t(channels_)};
  pa_channel_map map = device_->channelMap();
  if (!pa_channel_map_valid(&map) || map.channels != channels_)
    pa_channel_map_init_extend(&map, channels_, PA_CHANNEL_MAP_AUX);
  stream_ = pa_stream_new(connection_->context(), "Trovix capture", &spec, &map);
  if (!stream_) return refuse(pulseErrorText(connection_->context()));
  pa_stream_set_state_callback(
      stream_, [](pa_stream*, void* self) { static_cast<PulseSourceReader*>(self)->streamState(); }, this);
  pa_stream_set_read_callback(
      stream_, [](pa_stream*, size_t bytes, void* self) { static_cast<PulseSourceReader*>(self)->readable(bytes); },
      this);
  pa_stream_set_latency_update_callback(
      stream_, [](pa_stream*, void* self) { static_cast<PulseSourceReader*>(self)->timingReport(); }, this);

  // Reads of about 10 ms.
  pa_buffer_attr attr;
  attr.maxlength = uint32_t(-1);
  attr.tlength = uint32_t(-1);
  attr.prebuf = uint32_t(-1);
  attr.minreq = uint32_t(-1);
  attr.fragsize = uint32_t(std::max<int64_t>(1, std::llround(rate_ / 100.0))) * uint32_t(pa_frame_size(&spec));
  const auto flags =
      pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_NO_REMAP_CHANNELS | PA_STREAM_DONT_MOVE);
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
    disconnect();
    return refuse(text);
  }
  // The stream's timing once before data flows (the library wants one).
  connection_->runSuccessOperation([&](pa_context_success_cb_t, void* ud) {
    return pa_stream_update_timing_info(
        stream_,
        [](pa_stream*, int success, void* state) {
          // Same layout as the connection's own operation state.
          PulseConnection::finishOperation(state, success != 0);
        },
        ud);
  });
  armTimer();
  return true;
}

void PulseSourceReader::disconnect() {
  if (timing_) {
    pa_operation_cancel(timing_);
    pa_operation_unref(timing_);
    timing_ = nullptr;
  }
  if (timer_) {
    pa_threaded_mainloop_get_api(connection_->loop())->time_free(timer_);
    timer_ = nullptr;
  }
  if (!stream_) return;
  pa_stream_set_state_callback(stream_, nullptr, nullptr);
  pa_stream_set_read_callback(stream_, nullptr, nullptr);
  pa_stream_set_latency_update_callback(stream_, nullptr, nullptr);
  if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) pa_stream_disconnect(stream_);
  pa_stream_unref(stream_);
  stream_ = nullptr;
}

void PulseSourceReader::streamState() {
  connection_->signal();
  const auto s = pa_stream_get_state(stream_);
  if (PA_STREAM_IS_GOOD(s) || failed_ || taps_.empty()) return;
  // Killed by the server once it ran: the source went away or the server failed.
  failed_ = true;
  const PlatformError error{"trovix.pulse", -2,
                            "The audio device " + device_->localizedName() + " stopped delivering audio."};
  for (Tap* tap : std::vector<Tap*>(taps_)) tap->failed(error);
}

void PulseSourceReader::readable(size_t bytes) {
  if (!stream_ || taps_.empty()) return;
  const int64_t now = Clocks::hostNanos();
  // `bytes` is all the stream's queue holds, from the chunk in front on.
  const int64_t received = dropped_ + int64_t(bytes / (size_t(channels_) * sizeof(float)));
  if (timeline_.arrived(now, received)) deliver();
  if (timeline_.wantsReport(now)) askTiming();
}

void PulseSourceReader::timingReport() {
  if (!stream_ || taps_.empty()) return;
  const pa_timing_info* timing = pa_stream_get_timing_info(stream_);
  if (!timing || timing->write_index_corrupt || !timing->playing) return;
  // When the server made the report, on the host clock; the source's latency
  // (audio recorded but not yet in the stream); and how far the stream had
  // been written then. A sink's monitor is not corrected by the sink's
  // latency, though its audio is rendered that far ahead of playing: the
  // server holds a monitor's audio back by the sink's rewind window (its
  // latency) before the stream gets it, so it reaches the stream about when
  // it plays. The least zero of the reports, made just after the sink
  // rendered, is then where the audio plays (measured against a player's own
  // play times with sink latencies of 4 and 10 ms).
  const int64_t now = Clocks::hostNanos();
  const int64_t at = hostNanosOfServerTime(timing->timestamp);
  const double latency = double(timing->source_usec) * 1000.0;
  const int64_t written = timing->write_index / (int64_t(channels_) * int64_t(sizeof(float)));
  const double zero = (double(at) - latency) * double(rate_) / 1e9 - double(written);
  if (timeline_.reported(now, at, zero, written)) deliver();
}

void PulseSourceReader::askTiming() {
  if (timing_) return;
  timeline_.asked(Clocks::hostNanos());
  timing_ = pa_stream_update_timing_info(
      stream_,
      [](pa_stream*, int, void* self) {
        auto* reader = static_cast<PulseSourceReader*>(self);
        pa_operation_unref(reader->timing_);
        reader->timing_ = nullptr;
      },
      this);
}

void PulseSourceReader::armTimer() {
  const pa_usec_t when = pa_rtclock_now() + kTickUsec;
  if (timer_) {
    pa_context_rttime_restart(connection_->context(), timer_, when);
    return;
  }
  timer_ = pa_context_rttime_new(
      connection_->context(), when,
      [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
        static_cast<PulseSourceReader*>(self)->timerFired();
      },
      this);
}

void PulseSourceReader::timerFired() {
  if (!stream_) return;
  armTimer();
  if (taps_.empty()) return;
  const int64_t now = Clocks::hostNanos();
  if (timeline_.expire(now)) deliver();
  if (timeline_.wantsReport(now)) askTiming();
}

void PulseSourceReader::letGo() {
  if (!stream_ || taps_.empty()) return;
  if (timeline_.letGo(Clocks::hostNanos())) deliver();
  if (const auto tail = timeline_.takeLostTail(); tail.count > 0)
    for (Tap* tap : taps_) tap->lost(tail.firstFrame, tail.count);
}

void PulseSourceReader::deliver() {
  const size_t frameBytes = size_t(channels_) * sizeof(float);
  // Chunk by chunk, each as far as the timeline lets frames be read: a chunk
  // is dropped from the queue only once every frame of it was read.
  bool more = true;
  while (more) {
    const void* data = nullptr;
    size_t bytes = 0;
    if (pa_stream_peek(stream_, &data, &bytes) < 0 || bytes == 0) break;
    const auto count = int64_t(bytes / frameBytes);
    while (chunkRead_ < count) {
      const auto stamp = timeline_.take(count - chunkRead_);
      if (stamp.count == 0) {
        more = false;  // the rest waits
        break;
      }
      const float* from = data ? static_cast<const float*>(data) + size_t(chunkRead_) * channels_ : nullptr;
      const StampBreak before = stamp.afterLoss ? StampBreak::afterLoss : StampBreak::none;
      for (Tap* tap : taps_) tap->frames(from, size_t(stamp.count), stamp.firstFrame, before);
      chunkRead_ += stamp.count;
    }
    if (chunkRead_ < count) break;
    pa_stream_drop(stream_);
    dropped_ += count;
    chunkRead_ = 0;
  }
}

}  // namespace trovix
