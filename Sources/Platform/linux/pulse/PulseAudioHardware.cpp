#include "Platform/linux/pulse/PulseAudioHardware.h"

#include <cmath>

#include "Platform/dispatch/MainThread.h"
#include "Platform/linux/pulse/PulseIOProc.h"

namespace trovix {

// Listeners live apart from the service so a delivery already queued on the
// main thread can still look them up (and skip one removed meanwhile).
struct PulseAudioHardware::Listeners {
  struct Entry {
    AudioObjectID object;
    Property property;
    std::shared_ptr<std::function<void()>> onChange;
  };
  std::mutex mutex;
  std::map<ListenerToken, Entry> entries;
  ListenerToken next = 1;
};

PulseAudioHardware::PulseAudioHardware(std::shared_ptr<PulseConnection> connection)
    : connection_(std::move(connection)), listeners_(std::make_shared<Listeners>()) {
  std::weak_ptr<Listeners> listeners = listeners_;
  std::weak_ptr<PulseConnection> weakConnection = connection_;
  connection_->addObserver([listeners, weakConnection](const PulseChange& change) {
    auto c = weakConnection.lock();
    if (c && !listeners.expired()) changed(*c, listeners, change);
  });
}

PulseAudioHardware::~PulseAudioHardware() {
  std::map<IOProcID, ProcEntry> procs;
  {
    std::lock_guard lock(mutex_);
    procs.swap(procs_);
  }
  for (auto& [id, entry] : procs) entry.proc->stop();
}

std::optional<PulseAudioHardware::Device> PulseAudioHardware::find(AudioObjectID id) const {
  auto name = connection_->nameFor(id);
  if (!name) return std::nullopt;
  const auto snap = connection_->snapshot();
  if (const auto* sink = snap.sink(*name)) {
    Device d;
    d.uid = sink->name;
    d.name = sink->description;
    d.outputChannels = sink->channels;
    d.rate = sink->rate;
    d.isSink = true;
    if (const auto* monitor = snap.source(sink->monitorSource)) {
      d.inputChannels = monitor->channels;
      d.inputSource = monitor->name;
    }
    return d;
  }
  if (const auto* source = snap.source(*name); source && !source->isMonitor()) {
    Device d;
    d.uid = source->name;
    d.name = source->description;
    d.inputChannels = source->channels;
    d.inputSource = source->name;
    d.rate = source->rate;
    return d;
  }
  return std::nullopt;
}

bool PulseAudioHardware::isServiceRunning() { return connection_->isConnected(); }

std::vector<AudioObjectID> PulseAudioHardware::devices() {
  std::vector<AudioObjectID> out;
  const auto snap = connection_->snapshot();
  // Inputs of their own (microphones) before the sinks, whose monitors are
  // inputs too: the first input offered is a microphone where there is one.
  for (const auto& s : snap.sources)
    if (!s.isMonitor()) out.push_back(connection_->idFor(s.name));
  for (const auto& s : snap.sinks) out.push_back(connection_->idFor(s.name));
  return out;
}

std::optional<std::string> PulseAudioHardware::deviceUID(AudioObjectID device) {
  auto d = find(device);
  if (!d) return std::nullopt;
  return d->uid;
}

std::optional<std::string> PulseAudioHardware::deviceName(AudioObjectID device) {
  auto d = find(device);
  if (!d) return std::nullopt;
  return d->name;
}

std::optional<std::vector<uint32_t>> PulseAudioHardware::streamConfiguration(AudioObjectID device, Scope scope) {
  auto d = find(device);
  if (!d) return std::nullopt;
  const uint32_t channels = scope == Scope::Input ? d->inputChannels : d->outputChannels;
  if (channels == 0) return std::vector<uint32_t>{};
  return std::vector<uint32_t>{channels};
}

std::optional<TransportType> PulseAudioHardware::transportType(AudioObjectID device) {
  auto d = find(device);
  if (!d) return std::nullopt;
  const auto& uid = d->uid;
  if (uid.rfind("bluez_", 0) == 0) return TransportType::Bluetooth;
  if (uid.find("usb") != std::string::npos) return TransportType::USB;
  if (uid.find("hdmi") != std::string::npos) return TransportType::HDMI;
  if (uid.rfind("alsa_", 0) == 0) return TransportType::BuiltIn;
  return TransportType::Virtual;  // null sinks, pipes, remaps
}

std::optional<double> PulseAudioHardware::nominalSampleRate(AudioObjectID device) {
  auto d = find(device);
  if (!d || d->rate == 0) return std::nullopt;
  return double(d->rate);
}

bool PulseAudioHardware::setNominalSampleRate(AudioObjectID device, double rate) {
  auto d = find(device);
  return d && std::abs(double(d->rate) - rate) < 0.5;
}

std::optional<uint32_t> PulseAudioHardware::bufferFrameSize(AudioObjectID device) {
  if (!find(device)) return std::nullopt;
  std::lock_guard lock(mutex_);
  auto it = frames_.find(device);
  return it == frames_.end() ? kDefaultBufferFrames : it->second;
}

bool PulseAudioHardware::setBufferFrameSize(AudioObjectID device, uint32_t frames) {
  if (!find(device) || frames < kBufferFrameRange.minimum || frames > kBufferFrameRange.maximum) return false;
  std::lock_guard lock(mutex_);
  frames_[device] = frames;
  return true;
}

std::optional<AudioHardware::BufferFrameSizeRange> PulseAudioHardware::bufferFrameSizeRange(AudioObjectID device) {
  if (!find(device)) return std::nullopt;
  return kBufferFrameRange;
}

std::optional<AudioObjectID> PulseAudioHardware::defaultOutputDevice() {
  const auto snap = connection_->snapshot();
  if (snap.defaultSink.empty() || !snap.sink(snap.defaultSink)) return std::nullopt;
  return connection_->idFor(snap.defaultSink);
}

bool PulseAudioHardware::setDefaultOutputDevice(AudioObjectID device) {
  auto d = find(device);
  if (!d || !d->isSink) return false;
  return connection_->setDefaultSink(d->uid);
}

std::optional<AudioObjectID> PulseAudioHardware::defaultSystemOutputDevice() { return defaultOutputDevice(); }

bool PulseAudioHardware::setDefaultSystemOutputDevice(AudioObjectID device) { return setDefaultOutputDevice(device); }

std::optional<AudioHardware::ListenerToken> PulseAudioHardware::addPropertyListener(AudioObjectID object,
                                                                                      Property property,
                                                                                      std::function<void()> onChange) {
  if (!onChange) return std::nullopt;
  const bool systemProperty = property != Property::NominalSampleRate;
  if (systemProperty != (object == kSystemObject)) return std::nullopt;
  if (!systemProperty && !connection_->nameFor(object)) return std::nullopt;
  std::lock_guard lock(listeners_->mutex);
  const ListenerToken token = listeners_->next++;
  listeners_->entries[token] = {object, property, std::make_shared<std::function<void()>>(std::move(onChange))};
  return token;
}

bool PulseAudioHardware::removePropertyListener(ListenerToken token) {
  std::lock_guard lock(listeners_->mutex);
  return listeners_->entries.erase(token) > 0;
}

void PulseAudioHardware::changed(PulseConnection& connection, const std::weak_ptr<Listeners>& listeners,
                                 const PulseChange& change) {
  using K = PulseChange::Kind;
  switch (change.kind) {
    case K::Added:
    case K::Removed:
      fire(listeners, kSystemObject, Property::Devices);
      break;
    case K::FormatChanged: {
      fire(listeners, kSystemObject, Property::Devices);  // the stream configuration may have changed
      // A new rate or channel count is the device's format change, told where
      // its rate is watched.
      if (change.endpoint.rate != change.previous.rate || change.endpoint.channels != change.previous.channels) {
        const auto& name = change.endpoint.isMonitor() ? change.endpoint.monitorOf : change.endpoint.name;
        fire(listeners, connection.idFor(name), Property::NominalSampleRate);
      }
      break;
    }
    case K::DefaultSinkChanged:
      fire(listeners, kSystemObject, Property::DefaultOutputDevice);
      fire(listeners, kSystemObject, Property::DefaultSystemOutputDevice);
      break;
    case K::DefaultSourceChanged:
      break;
    case K::ConnectionLost:
    case K::Connected:
      fire(listeners, kSystemObject, Property::Devices);
      fire(listeners, kSystemObject, Property::DefaultOutputDevice);
      fire(listeners, kSystemObject, Property::DefaultSystemOutputDevice);
      break;
  }
}

void PulseAudioHardware::fire(const std::weak_ptr<Listeners>& listenersRef, AudioObjectID object, Property property) {
  MainThread::post([weak = listenersRef, object, property] {
    auto listeners = weak.lock();
    if (!listeners) return;
    std::vector<ListenerToken> tokens;
    {
      std::lock_guard lock(listeners->mutex);
      for (const auto& [token, e] : listeners->entries)
        if (e.object == object && e.property == property) tokens.push_back(token);
    }
    for (auto token : tokens) {
      std::shared_ptr<std::function<void()>> fn;
      {
        std::lock_guard lock(listeners->mutex);
        auto it = listeners->entries.find(token);
        if (it == listeners->entries.end()) continue;
        fn = it->second.onChange;
      }
      (*fn)();
    }
  });
}

std::optional<AudioHardware::IOProcID> PulseAudioHardware::createIOProc(AudioObjectID device, IOProc proc,
                                                                        void* clientData) {
  if (!proc || !find(device)) return std::nullopt;
  std::lock_guard lock(mutex_);
  const IOProcID id = nextProc_++;
  procs_[id] = {device, std::make_shared<PulseIOProc>(connection_, proc, clientData)};
  return id;
}

bool PulseAudioHardware::startIOProc(AudioObjectID device, IOProcID id) {
  std::shared_ptr<PulseIOProc> proc;
  uint32_t frames = kDefaultBufferFrames;
  uint32_t rate = 0;
  {
    std::lock_guard lock(mutex_);
    auto it = procs_.find(id);
    if (it == procs_.end() || it->second.device != device) return false;
    proc = it->second.proc;
    rate = it->second.rate;
    if (auto f = frames_.find(device); f != frames_.end()) frames = f->second;
  }
  auto d = find(device);
  if (!d) return false;
  PulseIOProcRoute route;
  route.device = device;
  route.inputSource = d->inputSource;
  route.inputChannels = d->inputSource.empty() ? 0 : d->inputChannels;
  route.outputSink = d->isSink ? d->uid : std::string();
  route.outputChannels = d->isSink ? d->outputChannels : 0;
  route.rate = rate ? rate : d->rate ? d->rate : 48000;
  route.framesPerCycle = frames;
  return proc->start(route);
}

bool PulseAudioHardware::setIOProcSampleRate(AudioObjectID device, IOProcID id, double rate) {
  // What a stream's sample spec can carry.
  if (!(rate >= 1 && rate <= PA_RATE_MAX)) return false;
  std::lock_guard lock(mutex_);
  auto it = procs_.find(id);
  if (it == procs_.end() || it->second.device != device) return false;
  it->second.rate = uint32_t(std::lround(rate));
  return true;
}

bool PulseAudioHardware::stopIOProc(AudioObjectID device, IOProcID id) {
  std::shared_ptr<PulseIOProc> proc;
  {
    std::lock_guard lock(mutex_);
    auto it = procs_.find(id);
    if (it == procs_.end() || it->second.device != device) return false;
    proc = it->second.proc;
  }
  proc->stop();
  return true;
}

bool PulseAudioHardware::destroyIOProc(AudioObjectID device, IOProcID id) {
  std::shared_ptr<PulseIOProc> proc;
  {
    std::lock_guard lock(mutex_);
    auto it = procs_.find(id);
    if (it == procs_.end() || it->second.device != device) return false;
    proc = std::move(it->second.proc);
    procs_.erase(it);
  }
  proc->stop();
  return true;
}

}  // namespace trovix
