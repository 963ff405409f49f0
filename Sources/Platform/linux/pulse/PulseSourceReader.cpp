#include "Platform/linux/pulse/PulseSourceReader.h"

#include <algorithm>
#include <cmath>

#include "Platform/linux/pulse/PulseCaptureBackend.h"
#include "Platform/media/Clocks.h"

namespace trovix {

namespace {

// How long the first audio waits in the client's queue while its time is
// measured. Each arrival bounds when the first frame was recorded (no later
// than the arrival less the source's latency and everything in hand); a loop
// thread that runs late only loosens a bound, so the tightest is kept.
constexpr int64_t kSettleNanos = 80'000'000;
// A jump of the server's clock ahead of the frames counted (data the server
// dropped, a suspended source) larger than this moves the stamps forward.
constexpr int64_t kGapNanos = 40'000'000;
// Between pauses in delivery, a gap counts only once every check for this
// long has seen it: a server that falls behind reading a source whose own
// latency does not count what waits for it (a pipe, a network source) looks
// like a gap until it catches up, and a jump never goes back.
constexpr int64_t kGapHeldNanos = 500'000'000;
constexpr int kCheckEveryReads = 50;
// Reads come every 10 ms or sooner while the source runs. Audio arriving after
// a longer wait than this may follow a stretch the source did not deliver (a
// device dropping out): it stays in the client's queue until the server has
// told where its stream stands now, then is stamped against that.
constexpr int64_t kIdleNanos = 30'000'000;

int64_t framesAt(int64_t nanos, int64_t rate) {
  return int64_t(std::llround(double(nanos) * double(rate) / 1e9));
}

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
    : connection_(std::move(connection)), device_(std::move(device)), rate_(rate), channels_(device_->channels()) {}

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
  anchored_ = false;
  firstSeen_ = -1;
  consumed_ = 0;
  readsSinceCheck_ = 0;
  lastRead_ = 0;
  gapSince_ = 0;

  pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, rate_, uint8_t(channels_)};
  pa_channel_map map = device_->channelMap();
  if (!pa_channel_map_valid(&map) || map.channels != channels_)
    pa_channel_map_init_extend(&map, channels_, PA_CHANNEL_MAP_AUX);
  stream_ = pa_stream_new(connection_->context(), "Trovix capture", &spec, &map);
  if (!stream_) return refuse(pulseErrorText(connection_->context()));
  pa_stream_set_state_callback(
      stream_, [](pa_stream*, void* self) { static_cast<PulseSourceReader*>(self)->streamState(); }, this);
  pa_stream_set_read_callback(
      stream_, [](pa_stream*, size_t, void* self) { static_cast<PulseSourceReader*>(self)->readable(); }, this);

  // Reads of about 10 ms.
  pa_buffer_attr attr;
  attr.maxlength = uint32_t(-1);
  attr.tlength = uint32_t(-1);
  attr.prebuf = uint32_t(-1);
  attr.minreq = uint32_t(-1);
  attr.fragsize = uint32_t(std::max<int64_t>(1, std::llround(rate_ / 100.0))) * uint32_t(pa_frame_size(&spec));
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
    disconnect();
    return refuse(text);
  }
  // Fetch the stream's timing once before data flows, so that the first
  // measurement already knows the source's latency.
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

void PulseSourceReader::disconnect() {
  if (timing_) {
    pa_operation_cancel(timing_);
    pa_operation_unref(timing_);
    timing_ = nullptr;
  }
  if (!stream_) return;
  pa_stream_set_state_callback(stream_, nullptr, nullptr);
  pa_stream_set_read_callback(stream_, nullptr, nullptr);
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

int64_t PulseSourceReader::unreadFrames() const {
  const size_t readable = pa_stream_readable_size(stream_);
  return readable == size_t(-1) ? 0 : int64_t(readable / (size_t(channels_) * sizeof(float)));
}

std::optional<int64_t> PulseSourceReader::nextUnreadAt() const {
  // The next unread frame is as old as the source's latency (as last
  // reported) plus all the audio recorded since that is not read yet: what
  // is in hand, or more when the server had written more at its last report.
  // The library's own latency is not used: between reports it assumes the
  // source ran all along and never lowers its estimate, so it hides a gap and
  // takes a source that stalled for one that is late.
  const pa_timing_info* timing = pa_stream_get_timing_info(stream_);
  if (!timing) return std::nullopt;
  const int64_t rate = int64_t(rate_);
  int64_t pending = unreadFrames();
  if (!timing->write_index_corrupt && !timing->read_index_corrupt) {
    const int64_t frameBytes = int64_t(channels_) * int64_t(sizeof(float));
    pending = std::max(pending, (timing->write_index - timing->read_index) / frameBytes);
  }
  const int64_t latency = int64_t(timing->source_usec + timing->transport_usec) * 1000;
  return Clocks::hostNanos() - latency - pending * 1'000'000'000 / rate;
}

bool PulseSourceReader::settle() {
  // Each arrival bounds when the first frame was recorded; the tightest bound
  // seen while the first audio waits is kept.
  if (unreadFrames() <= 0) return false;
  const auto at = nextUnreadAt();
  if (!at) return false;
  const int64_t now = Clocks::hostNanos();
  const int64_t frame = framesAt(*at, int64_t(rate_));
  if (firstSeen_ < 0) {
    firstSeen_ = now;
    anchorFrame_ = frame;
  }
  anchorFrame_ = std::min(anchorFrame_, frame);
  if (now - firstSeen_ < kSettleNanos) return false;
  anchored_ = true;
  consumed_ = 0;
  return true;
}

void PulseSourceReader::catchUp(bool afterPause) {
  // Stamps follow the frames counted. When the server's report puts the next
  // unread frame well after the count (frames lost on the way, a device that
  // dropped out, a monitor whose sink stalled, a suspended source), the stamps
  // jump forward by the gap; they never go back.
  readsSinceCheck_ = 0;
  const auto at = nextUnreadAt();
  if (!at) return;
  const int64_t rate = int64_t(rate_);
  const int64_t gap = framesAt(*at, rate) - (anchorFrame_ + consumed_);
  if (gap * 1'000'000'000 / rate <= kGapNanos) {
    gapSince_ = 0;
    return;
  }
  // Right after a pause the audio that follows was not in the source: the
  // gap is real at once.
  const int64_t now = Clocks::hostNanos();
  if (!afterPause && !gapSince_) {
    gapSince_ = now;
    heldGap_ = gap;
    return;
  }
  heldGap_ = afterPause ? gap : std::min(heldGap_, gap);
  if (!afterPause && now - gapSince_ < kGapHeldNanos) return;
  anchorFrame_ += heldGap_;
  gapSince_ = 0;
}

bool PulseSourceReader::askTiming() {
  timing_ = pa_stream_update_timing_info(
      stream_,
      [](pa_stream*, int, void* self) {
        auto* reader = static_cast<PulseSourceReader*>(self);
        pa_operation_unref(reader->timing_);
        reader->timing_ = nullptr;
        // Checked against the fresh report before anything more is read.
        if (reader->stream_ && !reader->taps_.empty()) reader->catchUp(true);
        reader->readable();
      },
      this);
  return timing_ != nullptr;
}

void PulseSourceReader::readable() {
  if (!stream_ || taps_.empty()) return;
  const size_t frameBytes = size_t(channels_) * sizeof(float);
  if (timing_) return;
  if (anchored_) {
    const int64_t now = Clocks::hostNanos();
    const bool afterIdle = lastRead_ && now - lastRead_ > kIdleNanos;
    lastRead_ = now;
    if (afterIdle && askTiming()) return;
  }
  for (;;) {
    if (anchored_ && ++readsSinceCheck_ >= kCheckEveryReads) catchUp(false);
    const void* data = nullptr;
    size_t bytes = 0;
    // The first audio stays in the client's queue until its time is known.
    if (!anchored_ && !settle()) return;
    if (pa_stream_peek(stream_, &data, &bytes) < 0 || bytes == 0) return;
    const size_t count = bytes / frameBytes;
    const int64_t first = anchorFrame_ + consumed_;
    for (Tap* tap : taps_) tap->frames(static_cast<const float*>(data), count, first);
    consumed_ += int64_t(count);
    pa_stream_drop(stream_);
  }
}

}  // namespace trovix
