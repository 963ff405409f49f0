#include "Platform/linux/pulse/PulseIOProc.h"

#include <algorithm>
#include <cstring>

#include "Platform/media/Clocks.h"

namespace trovix {

PulseIOProc::~PulseIOProc() {
  PulseConnection::Lock lock(*connection_);
  running_ = false;
  closeStreams();
}

pa_stream* PulseIOProc::openStream(bool record, const std::string& device, uint32_t channels) {
  pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, route_.rate, uint8_t(channels)};
  pa_channel_map map;
  pa_channel_map_init_extend(&map, channels, PA_CHANNEL_MAP_DEFAULT);
  pa_stream* s = pa_stream_new(connection_->context(), record ? "Trovix relay input" : "Trovix relay output", &spec, &map);
  if (!s) return nullptr;
  pa_stream_set_state_callback(s, [](pa_stream*, void* c) { static_cast<PulseConnection*>(c)->signal(); },
                               connection_.get());
  const uint32_t cycleBytes = route_.framesPerCycle * uint32_t(pa_frame_size(&spec));
  pa_buffer_attr attr;
  attr.maxlength = uint32_t(-1);
  attr.fragsize = cycleBytes;
  attr.tlength = cycleBytes * 4;
  attr.minreq = cycleBytes;
  attr.prebuf = cycleBytes;
  const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_NO_REMAP_CHANNELS |
                                       PA_STREAM_NO_REMIX_CHANNELS | PA_STREAM_DONT_MOVE);
  int rc;
  if (record) {
    pa_stream_set_read_callback(s, [](pa_stream*, size_t, void* self) { static_cast<PulseIOProc*>(self)->recorded(); },
                                this);
    rc = pa_stream_connect_record(s, device.c_str(), &attr, flags);
  } else {
    pa_stream_set_write_callback(
        s, [](pa_stream*, size_t bytes, void* self) { static_cast<PulseIOProc*>(self)->playbackWants(bytes); }, this);
    rc = pa_stream_connect_playback(s, device.c_str(), &attr, flags, nullptr, nullptr);
  }
  if (rc < 0) {
    pa_stream_unref(s);
    return nullptr;
  }
  return s;
}

bool PulseIOProc::start(const PulseIOProcRoute& route) {
  if (connection_->inLoopThread()) return false;
  PulseConnection::Lock lock(*connection_);
  if (running_) return true;
  route_ = route;
  input_.assign(size_t(route.framesPerCycle) * std::max<uint32_t>(route.inputChannels, 1), 0.f);
  output_.assign(size_t(route.framesPerCycle) * std::max<uint32_t>(route.outputChannels, 1), 0.f);
  inputFilled_ = 0;
  sampleTime_ = 0;
  running_ = true;  // before the first callback can come
  if (route.inputChannels > 0 && !(record_ = openStream(true, route.inputSource, route.inputChannels))) {
    running_ = false;
    return false;
  }
  if (route.outputChannels > 0 && !(playback_ = openStream(false, route.outputSink, route.outputChannels))) {
    running_ = false;
    closeStreams();
    return false;
  }
  const bool ready = connection_->waitLocked([&] {
    for (auto* s : {record_, playback_}) {
      if (!s) continue;
      auto st = pa_stream_get_state(s);
      if (!PA_STREAM_IS_GOOD(st)) return true;
      if (st != PA_STREAM_READY) return false;
    }
    return true;
  });
  bool ok = ready;
  for (auto* s : {record_, playback_})
    if (s && pa_stream_get_state(s) != PA_STREAM_READY) ok = false;
  if (!ok) {
    running_ = false;
    closeStreams();
  }
  return ok;
}

void PulseIOProc::closeStreams() {
  for (auto** slot : {&record_, &playback_}) {
    pa_stream* s = *slot;
    if (!s) continue;
    pa_stream_set_state_callback(s, nullptr, nullptr);
    pa_stream_set_read_callback(s, nullptr, nullptr);
    pa_stream_set_write_callback(s, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(s))) pa_stream_disconnect(s);
    pa_stream_unref(s);
    *slot = nullptr;
  }
}

void PulseIOProc::stop() {
  if (!connection_->inLoopThread()) {
    PulseConnection::Lock lock(*connection_);
    running_ = false;
    closeStreams();
    return;
  }
  // Inside a cycle: no further cycle runs; the streams close once the stream
  // callback that runs this cycle has returned.
  running_ = false;
  struct Deferred {
    std::shared_ptr<PulseIOProc> self;
  };
  auto* api = pa_threaded_mainloop_get_api(connection_->loop());
  auto* later = new Deferred{shared_from_this()};
  api->defer_new(
      api,
      [](pa_mainloop_api* a, pa_defer_event* e, void* ud) {
        a->defer_free(e);
        auto* d = static_cast<Deferred*>(ud);
        if (!d->self->running_) d->self->closeStreams();
        delete d;
      },
      later);
}

void PulseIOProc::recorded() {
  const size_t channels = route_.inputChannels;
  const size_t frameBytes = channels * sizeof(float);
  while (running_) {
    const void* data = nullptr;
    size_t bytes = 0;
    if (pa_stream_peek(record_, &data, &bytes) < 0 || bytes == 0) return;
    size_t frames = bytes / frameBytes, at = 0;
    while (at < frames && running_) {
      const size_t take = std::min(frames - at, size_t(route_.framesPerCycle) - inputFilled_);
      float* dst = input_.data() + inputFilled_ * channels;
      if (data)
        std::memcpy(dst, static_cast<const float*>(data) + at * channels, take * frameBytes);
      else
        std::memset(dst, 0, take * frameBytes);
      inputFilled_ += take;
      at += take;
      if (inputFilled_ == route_.framesPerCycle) {
        inputFilled_ = 0;
        runCycle(true);
        if (playback_ && running_) writeOutput();
      }
    }
    if (record_) pa_stream_drop(record_);
  }
}

void PulseIOProc::playbackWants(size_t bytes) {
  if (record_) return;  // the input drives the cycles
  const size_t cycleBytes = size_t(route_.framesPerCycle) * route_.outputChannels * sizeof(float);
  // Fill what the server asks for, rounded up to whole cycles.
  for (size_t given = 0; given < bytes && running_; given += cycleBytes) {
    runCycle(false);
    if (running_) writeOutput();
  }
}

void PulseIOProc::runCycle(bool withInput) {
  if (!running_) return;
  AudioBufferList in, out;
  if (withInput) {
    in.numberBuffers = 1;
    in.buffers[0] = {route_.inputChannels, uint32_t(input_.size() * sizeof(float)), input_.data()};
  }
  if (route_.outputChannels > 0) {
    std::fill(output_.begin(), output_.end(), 0.f);
    out.numberBuffers = 1;
    out.buffers[0] = {route_.outputChannels, uint32_t(output_.size() * sizeof(float)), output_.data()};
  }
  AudioTimeStamp now;
  now.sampleTime = sampleTime_;
  now.hostNanos = Clocks::hostNanos();
  sampleTime_ += route_.framesPerCycle;
  proc_(route_.device, now, in, out, clientData_);
}

void PulseIOProc::writeOutput() {
  if (!playback_) return;
  const size_t bytes = output_.size() * sizeof(float);
  // Copied into the server's shared memory pool; no heap allocation here.
  pa_stream_write(playback_, output_.data(), bytes, nullptr, 0, PA_SEEK_RELATIVE);
}

}  // namespace trovix
