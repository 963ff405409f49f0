#include "Platform/sim/SimAudioHardware.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "Platform/media/Clocks.h"
#include "Platform/sim/SimTicker.h"

namespace trovix {

namespace {

// Frames per host second of a device whose clock drifts by `ppm`.
long double effectiveRate(double rate, double ppm) {
  return static_cast<long double>(rate) * (1.0L + static_cast<long double>(ppm) / 1e6L);
}

// The host-time length of one cycle: frames / (rate x (1 + ppm/1e6)) seconds,
// exact when it fits a 32-bit timescale, else to the nanosecond.
MediaTime cyclePeriod(uint32_t frames, double rate, double ppm) {
  if (ppm == 0) return MediaTime(frames, int32_t(rate));
  const int64_t num = int64_t(frames) * 1'000'000;
  const int64_t den = std::llround(static_cast<long double>(rate) * (1e6L + static_cast<long double>(ppm)));
  const int64_t g = std::gcd(num, den);
  if (den / g <= std::numeric_limits<int32_t>::max()) return MediaTime(num / g, int32_t(den / g));
  return MediaTime(std::llround(static_cast<long double>(num) * 1e9L / static_cast<long double>(den)), 1'000'000'000);
}

}  // namespace

SimAudioHardware::~SimAudioHardware() {
  std::vector<std::shared_ptr<SimAudioDevice>> all;
  {
    std::lock_guard lock(world_->mutex);
    all = world_->audioDevices;
  }
  for (auto& d : all) stopCycles(*d);
}

std::shared_ptr<SimAudioDevice> SimAudioHardware::present(AudioObjectID id) {
  auto d = world_->audioDevice(id);
  return d && d->isConnected() ? d : nullptr;
}

std::vector<AudioObjectID> SimAudioHardware::devices() {
  std::lock_guard lock(world_->mutex);
  std::vector<AudioObjectID> ids;
  if (world_->hardware.deviceListUnreadable) return ids;
  for (const auto& d : world_->audioDevices)
    if (d->isConnected()) ids.push_back(d->objectID());
  return ids;
}

std::optional<std::string> SimAudioHardware::deviceUID(AudioObjectID id) {
  auto d = present(id);
  return d ? d->spec().uid : std::nullopt;
}

std::optional<std::string> SimAudioHardware::deviceName(AudioObjectID id) {
  auto d = present(id);
  return d ? d->spec().name : std::nullopt;
}

std::optional<std::vector<uint32_t>> SimAudioHardware::streamConfiguration(AudioObjectID id, Scope scope) {
  auto d = present(id);
  if (!d) return std::nullopt;
  return scope == Scope::Input ? d->spec().inputStreams : d->spec().outputStreams;
}

std::optional<TransportType> SimAudioHardware::transportType(AudioObjectID id) {
  auto d = present(id);
  return d ? std::optional(d->spec().transport) : std::nullopt;
}

std::optional<double> SimAudioHardware::nominalSampleRate(AudioObjectID id) {
  auto d = present(id);
  return d ? std::optional(d->nominalRate()) : std::nullopt;
}

bool SimAudioHardware::setNominalSampleRate(AudioObjectID id, double rate) {
  auto d = present(id);
  if (!d || !(rate > 0) || rate != std::floor(rate) || rate > 768000) return false;
  if (d->nominalRate() == rate) return true;
  int64_t delay = d->spec().rateChangeDelayNanos;
  if (delay <= 0) {
    applyNominalRate(id, rate);
    return true;
  }
  // The hardware takes its time: the new rate shows up later. The world holds
  // the timer (the handler holds nothing that holds it back), so a change
  // still due when the world goes is cancelled and freed with it.
  std::weak_ptr<SimWorld> weak = world_;
  auto made = std::make_shared<std::atomic<bool>>(false);
  auto timer = QueueTimer::start(world_->callbackQueue, std::chrono::nanoseconds(delay), std::chrono::nanoseconds(0),
                                 std::chrono::nanoseconds(0), [weak, id, rate, made] {
                                   if (auto w = weak.lock()) applyRate(*w, id, rate);
                                   made->store(true);
                                 });
  std::lock_guard lock(world_->mutex);
  auto& pending = world_->pendingRateChanges;
  std::erase_if(pending, [](const SimWorld::PendingRateChange& p) { return p.made->load(); });
  pending.push_back({std::move(timer), std::move(made)});
  return true;
}

void SimAudioHardware::applyNominalRate(AudioObjectID id, double rate) { applyRate(*world_, id, rate); }

void SimAudioHardware::applyRate(SimWorld& world, AudioObjectID id, double rate) {
  auto d = world.audioDevice(id);
  if (!d) return;
  d->setNominalRateNow(rate);
  world.fireListeners(id, Property::NominalSampleRate);
}

std::optional<uint32_t> SimAudioHardware::bufferFrameSize(AudioObjectID id) {
  auto d = present(id);
  return d ? std::optional(d->bufferFrames()) : std::nullopt;
}

bool SimAudioHardware::setBufferFrameSize(AudioObjectID id, uint32_t frames) {
  auto d = present(id);
  if (!d) return false;
  auto range = d->spec().bufferFrameSizeRange;
  if (frames < range.minimum || frames > range.maximum) return false;
  d->setBufferFrames(frames);
  return true;
}

std::optional<AudioHardware::BufferFrameSizeRange> SimAudioHardware::bufferFrameSizeRange(AudioObjectID id) {
  auto d = present(id);
  return d ? std::optional(d->spec().bufferFrameSizeRange) : std::nullopt;
}

std::optional<AudioObjectID> SimAudioHardware::defaultOutputDevice() {
  std::lock_guard lock(world_->mutex);
  if (world_->hardware.defaultOutputUnreadable) return std::nullopt;
  return world_->defaultOutput;
}

bool SimAudioHardware::setDefaultOutputDevice(AudioObjectID id) {
  auto d = present(id);
  {
    std::lock_guard lock(world_->mutex);
    const auto& refused = world_->hardware.refusedAsDefaultOutput;
    if (!d || d->spec().outputChannels() == 0 || world_->hardware.refusesDefaultOutputChange ||
        std::find(refused.begin(), refused.end(), id) != refused.end())
      return false;
    if (world_->defaultOutput == id) return true;
    world_->defaultOutput = id;
  }
  world_->fireListeners(kSystemObject, Property::DefaultOutputDevice);
  return true;
}

std::optional<AudioObjectID> SimAudioHardware::defaultSystemOutputDevice() {
  std::lock_guard lock(world_->mutex);
  if (world_->hardware.defaultSystemOutputUnreadable) return std::nullopt;
  return world_->defaultSystemOutput;
}

bool SimAudioHardware::setDefaultSystemOutputDevice(AudioObjectID id) {
  auto d = present(id);
  {
    std::lock_guard lock(world_->mutex);
    if (!d || d->spec().outputChannels() == 0 || world_->hardware.refusesDefaultSystemOutputChange) return false;
    if (world_->defaultSystemOutput == id) return true;
    world_->defaultSystemOutput = id;
  }
  world_->fireListeners(kSystemObject, Property::DefaultSystemOutputDevice);
  return true;
}

std::optional<AudioHardware::ListenerToken> SimAudioHardware::addPropertyListener(AudioObjectID object,
                                                                                  Property property,
                                                                                  std::function<void()> onChange) {
  bool systemProperty = property != Property::NominalSampleRate;
  if (systemProperty ? object != kSystemObject : !present(object)) return std::nullopt;
  std::lock_guard lock(world_->mutex);
  if (world_->hardware.refusesListeners || !onChange) return std::nullopt;
  ListenerToken t = world_->nextListenerToken++;
  world_->listeners[t] = {object, property, std::make_shared<std::function<void()>>(std::move(onChange))};
  return t;
}

bool SimAudioHardware::removePropertyListener(ListenerToken token) {
  std::lock_guard lock(world_->mutex);
  return world_->listeners.erase(token) > 0;
}

// ---- I/O procs ----------------------------------------------------------------

std::optional<AudioHardware::IOProcID> SimAudioHardware::createIOProc(AudioObjectID id, IOProc proc, void* clientData) {
  auto d = present(id);
  if (!d || !proc) return std::nullopt;
  auto p = std::make_shared<SimIOProc>();
  p->id = nextProc_++;
  p->proc = proc;
  p->clientData = clientData;
  std::lock_guard lock(d->ioMutex);
  d->procs.push_back(p);
  return p->id;
}

bool SimAudioHardware::startIOProc(AudioObjectID id, IOProcID procID) {
  auto d = present(id);
  if (!d) return false;
  {
    std::lock_guard lock(d->ioMutex);
    auto it = d->findProc(procID);
    if (it == d->procs.end()) return false;
    (*it)->started = true;
  }
  ensureCycle(d);
  return true;
}

bool SimAudioHardware::stopIOProc(AudioObjectID id, IOProcID procID) { return endIOProc(id, procID, false); }

bool SimAudioHardware::destroyIOProc(AudioObjectID id, IOProcID procID) { return endIOProc(id, procID, true); }

bool SimAudioHardware::endIOProc(AudioObjectID id, IOProcID procID, bool destroy) {
  auto d = world_->audioDevice(id);
  if (!d) return false;
  {
    std::lock_guard lock(d->ioMutex);
    auto it = d->findProc(procID);
    if (it == d->procs.end()) return false;
    (*it)->started = false;
    if (destroy) {
      (*it)->destroyed = true;
      d->procs.erase(it);
    }
  }
  stopCycleIfIdle(*d);
  return true;
}

void SimAudioHardware::stopCycleIfIdle(SimAudioDevice& d) {
  std::shared_ptr<SimTicker> cycle;
  bool idle;
  {
    std::lock_guard lock(d.ioMutex);
    cycle = d.cycle;
    idle = std::none_of(d.procs.begin(), d.procs.end(), [](const auto& p) { return p->started.load(); });
  }
  if (!cycle) return;
  if (idle) {
    cycle->stop();  // waits for a cycle in progress (not from inside one)
  } else if (!cycle->queue()->isCurrent()) {
    cycle->queue()->drain();  // a cycle that already picked the proc has finished
  }
}

void SimAudioHardware::stopCycles(SimAudioDevice& d) {
  std::shared_ptr<SimTicker> cycle;
  {
    std::lock_guard lock(d.ioMutex);
    cycle = d.cycle;
  }
  if (cycle) cycle->stop();
}

void SimAudioHardware::ensureCycle(const std::shared_ptr<SimAudioDevice>& d) {
  std::shared_ptr<SimTicker> cycle;
  {
    std::lock_guard lock(d->ioMutex);
    if (!d->cycle) {
      auto label = "com.trovix.sim.io." + d->spec().uid.value_or(std::to_string(d->objectID()));
      d->cycle = SimTicker::make(SerialQueue::create(label));
    }
    cycle = d->cycle;
    if (cycle->isRunning()) return;
  }
  double rate = d->nominalRate();
  uint32_t frames = std::max<uint32_t>(1, d->bufferFrames());
  {
    std::lock_guard lock(d->ioMutex);
    d->cycleRate = rate;
    d->cycleFrames = frames;
  }
  const double ppm = d->spec().clockDriftPPM;
  const double ticking = double(effectiveRate(rate, ppm));
  int64_t now = Clocks::hostNanos() + d->startDelay();
  int64_t firstEnd = SimAudioSignal::sampleIndexAt(now, ticking) + frames;
  int64_t anchor = SimAudioSignal::nanosOfSample(firstEnd, ticking);
  std::weak_ptr<SimWorld> weakWorld = world_;
  std::weak_ptr<SimAudioDevice> weakDevice = d;
  cycle->setLateness([weakDevice](int64_t k) {
    auto dev = weakDevice.lock();
    return dev ? dev->jitterFor(uint64_t(k)) : int64_t(0);
  });
  cycle->start(anchor, cyclePeriod(frames, rate, ppm), [weakWorld, weakDevice](int64_t, int64_t due) {
    auto w = weakWorld.lock();
    auto dev = weakDevice.lock();
    if (w && dev) runCycle(w, *dev, due);
  });
}

void SimAudioHardware::runCycle(const std::shared_ptr<SimWorld>& world, SimAudioDevice& d, int64_t due) {
  if (!d.isConnected() || d.stalledAt(due)) return;
  const double rate = d.cycleRate;
  const int frames = int(d.cycleFrames);
  const auto& spec = d.spec();
  const int inCh = int(spec.inputChannels()), outCh = int(spec.outputChannels());
  if (inCh > 256 || outCh > 256) return;  // beyond any device the simulation offers
  // The device's own sample count: its clock may drift against the host's.
  const int64_t first = int64_t(std::llround(static_cast<long double>(due) * effectiveRate(rate, spec.clockDriftPPM) / 1e9L)) - frames;

  // Scratch space grows only when the buffer size does.
  size_t inNeed = size_t(frames) * size_t(std::max(inCh, 1)), outNeed = size_t(frames) * size_t(std::max(outCh, 1));
  if (d.inScratch.size() < 2 * inNeed) d.inScratch.resize(2 * inNeed);
  if (d.outScratch.size() < outNeed) d.outScratch.resize(outNeed);
  if (d.mixScratch.size() < 2 * outNeed) d.mixScratch.resize(2 * outNeed);

  bool isDefaultOutput;
  std::optional<SimChannelSignal> playback;
  {
    std::lock_guard lock(world->mutex);
    isDefaultOutput = world->defaultOutput == d.objectID();
    playback = world->systemPlayback;
  }
  // Channel c of the device is channel c of the buffers.
  static const auto kIdentity = [] {
    std::array<int, 256> m{};
    for (int c = 0; c < 256; ++c) m[size_t(c)] = c;
    return m;
  }();

  // Input: all channels interleaved, then laid out per stream.
  float* all = d.inScratch.data();
  float* streams = d.inScratch.data() + inNeed;
  AudioBufferList input;
  if (inCh > 0) {
    std::fill(all, all + size_t(frames) * size_t(inCh), 0.0f);
    if (auto* ring = d.loopback()) {
      ring->addTo(first, all, frames, inCh);
      if (isDefaultOutput && playback) {
        d.playbackScratch.assign(size_t(inCh), *playback);
        SimAudioSignal::render(d.playbackScratch, {}, rate, first, frames, inCh, kIdentity.data(), all);
      }
    } else {
      d.render(rate, first, frames, inCh, kIdentity.data(), all);
    }
    int offset = 0;
    float* cursor = streams;
    for (uint32_t s : spec.inputStreams) {
      if (input.numberBuffers == AudioBufferList::kMaxBuffers) break;
      for (int i = 0; i < frames; ++i)
        for (uint32_t c = 0; c < s; ++c) cursor[size_t(i) * s + c] = all[size_t(i) * size_t(inCh) + size_t(offset) + c];
      input.buffers[input.numberBuffers++] = {s, uint32_t(size_t(frames) * s * sizeof(float)), cursor};
      cursor += size_t(frames) * s;
      offset += int(s);
    }
  }

  // Output: each started proc writes into zeroed buffers; the results are mixed.
  float* mix = d.mixScratch.data();
  std::fill(mix, mix + size_t(frames) * size_t(outCh), 0.0f);
  std::array<std::shared_ptr<SimIOProc>, 16> procs;
  size_t n = 0;
  {
    std::lock_guard lock(d.ioMutex);
    for (const auto& p : d.procs)
      if (p->started && n < procs.size()) procs[n++] = p;
  }
  AudioTimeStamp stamp{double(first), due};
  for (size_t i = 0; i < n; ++i) {
    auto& p = *procs[i];
    if (!p.started.load() || p.destroyed.load()) continue;
    AudioBufferList output;
    float* cursor = d.outScratch.data();
    std::fill(cursor, cursor + size_t(frames) * size_t(outCh), 0.0f);
    for (uint32_t s : spec.outputStreams) {
      if (output.numberBuffers == AudioBufferList::kMaxBuffers) break;
      output.buffers[output.numberBuffers++] = {s, uint32_t(size_t(frames) * s * sizeof(float)), cursor};
      cursor += size_t(frames) * s;
    }
    p.proc(d.objectID(), stamp, input, output, p.clientData);
    int offset = 0;
    for (uint32_t b = 0; b < output.numberBuffers; ++b) {
      const auto& buf = output.buffers[b];
      const float* src = static_cast<const float*>(buf.data);
      for (int f = 0; f < frames; ++f)
        for (uint32_t c = 0; c < buf.numberChannels; ++c)
          mix[size_t(f) * size_t(outCh) + size_t(offset) + c] += src[size_t(f) * buf.numberChannels + c];
      offset += int(buf.numberChannels);
    }
  }
  for (size_t i = 0; i < n; ++i) procs[i].reset();

  if (outCh > 0) {
    // Played one cycle later: that is when a loopback input hears it.
    if (auto* ring = d.loopback()) ring->write(first + frames, mix, frames);
    if (isDefaultOutput && playback && !d.loopback()) {
      d.playbackScratch.assign(size_t(outCh), *playback);
      SimAudioSignal::render(d.playbackScratch, {}, rate, first, frames, outCh, kIdentity.data(), mix);
    }
    d.recordOutput(mix, frames, outCh);
  }

  // Follow a new nominal rate or buffer size from the next cycle on.
  double newRate = d.nominalRate();
  uint32_t newFrames = std::max<uint32_t>(1, d.bufferFrames());
  if (newRate != rate || newFrames != d.cycleFrames) {
    std::shared_ptr<SimTicker> cycle;
    {
      std::lock_guard lock(d.ioMutex);
      d.cycleRate = newRate;
      d.cycleFrames = newFrames;
      cycle = d.cycle;
    }
    if (cycle) cycle->setPeriod(cyclePeriod(newFrames, newRate, spec.clockDriftPPM));
  }
}

}  // namespace trovix
