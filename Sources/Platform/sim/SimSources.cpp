#include "Platform/sim/SimSources.h"

#include <algorithm>
#include <cmath>

#include "Platform/media/Clocks.h"
#include "Platform/sim/SimPattern.h"

namespace trovix {
namespace {

constexpr int kMaxChannels = 64;

struct AudioSourceState {
  std::shared_ptr<SimWorld> world;
  std::shared_ptr<SimAudioDevice> device;
  std::shared_ptr<SimAudioDataOutput> output;
  AudioFormat format;
  int frames = 480;
  int map[kMaxChannels];
  std::vector<float> scratch;  // int16 output is rendered here first
  std::vector<SimChannelSignal> playback;
};

void audioTick(AudioSourceState& s, int64_t due) {
  auto& d = *s.device;
  if (!d.isConnected() || d.stalledAt(due)) return;
  const double rate = s.format.sampleRate;
  const int ch = int(s.format.channelsPerFrame);
  const int64_t first = int64_t(std::llround(static_cast<long double>(due) * static_cast<long double>(rate) / 1e9L)) - s.frames;
  auto buffer = SampleBuffer::makeAudio(s.format, s.frames, MediaTime(first, int32_t(rate)));
  float* out = s.format.isFloat() ? buffer->samples<float>() : s.scratch.data();
  if (!s.format.isFloat()) std::fill(out, out + size_t(s.frames) * size_t(ch), 0.0f);
  if (auto* ring = d.loopback()) {
    if (d.nominalRate() == rate) ring->addTo(first, out, s.frames, ch);
    bool isDefault;
    {
      std::lock_guard lock(s.world->mutex);
      isDefault = s.world->defaultOutput == d.objectID() && s.world->systemPlayback;
      if (isDefault) s.playback.assign(size_t(ch), *s.world->systemPlayback);
    }
    if (isDefault) SimAudioSignal::render(s.playback, {}, rate, first, s.frames, ch, s.map, out);
  } else {
    d.render(rate, first, s.frames, ch, s.map, out);
  }
  if (!s.format.isFloat()) {
    auto* dst = buffer->samples<int16_t>();
    for (size_t i = 0; i < size_t(s.frames) * size_t(ch); ++i)
      dst[i] = int16_t(std::lround(std::clamp(out[i], -1.0f, 1.0f) * 32767.0f));
  }
  d.noteCaptured(first + s.frames);
  s.output->deliver(buffer);
}

struct CameraSourceState {
  std::shared_ptr<SimCamera> camera;
  std::shared_ptr<SimVideoDataOutput> output;
  std::shared_ptr<PixelBufferPool> pool;
  VideoFormat poolFormat;
  std::weak_ptr<SimTicker> ticker;
  int64_t previousDue = 0;
  uint32_t counter = 0;
};

void cameraTick(CameraSourceState& s, int64_t due) {
  auto& cam = *s.camera;
  cam.applyDrifts(due);
  int64_t previous = s.previousDue;
  s.previousDue = due;
  MediaTime period = cam.activeVideoMinFrameDuration();
  if (auto t = s.ticker.lock()) t->setPeriod(period);  // a new rate takes over after this frame
  if (!cam.isConnected() || cam.stalledAt(due)) return;
  CaptureFormat f = cam.activeFormat();
  uint32_t pixelFormat = s.output->pixelFormat().value_or(f.pixelFormat ? f.pixelFormat : PixelFormat::NV12);
  if (!s.pool || s.poolFormat.width != f.width || s.poolFormat.height != f.height ||
      s.poolFormat.pixelFormat != pixelFormat) {
    s.pool = PixelBufferPool::create(f.width, f.height, pixelFormat);
    s.poolFormat = {f.width, f.height, pixelFormat};
  }
  auto pixels = s.pool->make();
  uint32_t counter = s.counter++;
  SimPattern::draw(*pixels, counter, cam.seed(), cam.whiteBetween(previous, due));
  int64_t pts = due - cam.jitterFor(counter);
  s.output->deliver(SampleBuffer::makeVideo(std::move(pixels), MediaTime::fromNanos(pts), period));
}

}  // namespace

std::shared_ptr<SimTicker> SimSources::startAudio(std::shared_ptr<SimWorld> world,
                                                  std::shared_ptr<SimAudioDevice> device,
                                                  std::shared_ptr<SimAudioDataOutput> output) {
  auto s = std::make_shared<AudioSourceState>();
  const int deviceChannels = int(std::max<uint32_t>(1, device->spec().inputChannels()));
  s->format = output->audioSettings().value_or(AudioFormat::float32(48000, uint32_t(deviceChannels)));
  if (s->format.sampleRate <= 0) s->format.sampleRate = 48000;
  if (s->format.channelsPerFrame == 0) s->format = AudioFormat::float32(s->format.sampleRate, uint32_t(deviceChannels));
  s->format.channelsPerFrame = std::min<uint32_t>(s->format.channelsPerFrame, kMaxChannels);
  s->format.bytesPerFrame = s->format.channelsPerFrame * (s->format.bitsPerChannel / 8);
  s->format.formatFlags &= ~uint32_t(AudioFormat::NonInterleaved);
  s->frames = int(std::lround(s->format.sampleRate / 100));
  for (int c = 0; c < kMaxChannels; ++c)
    s->map[c] = c < deviceChannels ? c : (deviceChannels == 1 ? 0 : -1);
  s->scratch.resize(size_t(s->frames) * s->format.channelsPerFrame);
  s->playback.reserve(kMaxChannels);
  s->world = std::move(world);
  s->device = device;
  s->output = std::move(output);

  auto label = "com.trovix.sim.audio." + device->spec().uid.value_or(std::to_string(device->objectID()));
  auto ticker = SimTicker::make(SerialQueue::create(label));
  const double rate = s->format.sampleRate;
  int64_t start = Clocks::hostNanos() + device->startDelay();
  int64_t firstEnd = SimAudioSignal::sampleIndexAt(start, rate) + s->frames;
  ticker->start(SimAudioSignal::nanosOfSample(firstEnd, rate), MediaTime(s->frames, int32_t(rate)),
                [s](int64_t, int64_t due) { audioTick(*s, due); });
  return ticker;
}

std::shared_ptr<SimTicker> SimSources::startCamera(std::shared_ptr<SimWorld>, std::shared_ptr<SimCamera> camera,
                                                   std::shared_ptr<SimVideoDataOutput> output) {
  auto s = std::make_shared<CameraSourceState>();
  s->camera = camera;
  s->output = std::move(output);
  auto ticker = SimTicker::make(SerialQueue::create("com.trovix.sim.camera." + camera->uniqueID()));
  s->ticker = ticker;
  MediaTime period = camera->activeVideoMinFrameDuration();
  int64_t now = Clocks::hostNanos();
  s->previousDue = now;
  ticker->start(now + camera->startDelay(), period, [s](int64_t, int64_t due) { cameraTick(*s, due); }, 1);
  return ticker;
}

}  // namespace trovix
