#include "Platform/linux/pulse/PulseCaptureBackend.h"

#include <algorithm>

#include "Platform/linux/pulse/PulseRecordStream.h"

namespace trovix {

// What the capture framework keeps between the server's events and its
// callers: the devices as objects (one per input while it is present), the
// sessions, and where events and callbacks go.
class PulseBackendState : public std::enable_shared_from_this<PulseBackendState> {
 public:
  PulseBackendState(std::shared_ptr<PulseConnection> connection, std::shared_ptr<DeviceNotifications> notifications)
      : connection(std::move(connection)),
        notifications(std::move(notifications)),
        callbackQueue(SerialQueue::create("com.pellowmarsh.trovix.pulse.callbacks")) {}

  // Capture devices in the server's order: plain sources, then the monitors
  // of sinks (under the sink's name).
  std::vector<std::shared_ptr<PulseAudioCaptureDevice>> list() {
    std::lock_guard lock(mutex);
    return order;
  }

  // Takes in the server's sources; returns the devices that came and went.
  void refresh(std::vector<std::shared_ptr<PulseAudioCaptureDevice>>* added,
               std::vector<std::shared_ptr<PulseAudioCaptureDevice>>* gone) {
    const auto snap = connection->snapshot();
    std::lock_guard lock(mutex);
    std::vector<std::shared_ptr<PulseAudioCaptureDevice>> next;
    std::map<std::string, std::shared_ptr<PulseAudioCaptureDevice>> byID;
    auto take = [&](const PulseEndpoint& source, const std::string& id) {
      auto it = devices.find(id);
      std::shared_ptr<PulseAudioCaptureDevice> d;
      if (it != devices.end() && it->second->sourceName() == source.name) {
        // The same source: a new rate, channel count or description is a
        // format change, never an unplug.
        d = it->second;
        d->update(source.description, source.channels, source.rate, source.channelMap);
      } else {
        d = std::make_shared<PulseAudioCaptureDevice>(id, source.name, source.description, source.channels,
                                                      source.rate, source.channelMap, source.isMonitor());
        if (added) added->push_back(d);
      }
      next.push_back(d);
      byID[id] = d;
    };
    for (const auto& s : snap.sources)
      if (!s.isMonitor()) take(s, s.name);
    for (const auto& s : snap.sources)
      if (s.isMonitor()) take(s, s.monitorOf);
    for (auto& [id, d] : devices) {
      auto it = byID.find(id);
      if (it == byID.end() || it->second != d) {
        d->markDisconnected();
        if (gone) gone->push_back(d);
      }
    }
    devices = std::move(byID);
    order = std::move(next);
  }

  void track(const std::shared_ptr<PulseSession>& session) {
    std::lock_guard lock(mutex);
    std::erase_if(sessions, [](const auto& w) { return w.expired(); });
    sessions.push_back(session);
  }

  std::vector<std::shared_ptr<PulseSession>> sessionsUsing(const std::string& uniqueID) {
    // Sessions are asked outside this lock: one may hold its own lock while
    // it waits for the loop thread, which may be waiting for this one.
    std::vector<std::shared_ptr<PulseSession>> all, out;
    {
      std::lock_guard lock(mutex);
      for (auto& w : sessions)
        if (auto s = w.lock()) all.push_back(std::move(s));
    }
    for (auto& s : all)
      if (s->uses(uniqueID)) out.push_back(s);
    return out;
  }

  std::shared_ptr<PulseConnection> connection;
  // Captures of one source share its reader (connection lock).
  std::shared_ptr<PulseSourceReader::Registry> readers = std::make_shared<PulseSourceReader::Registry>();
  std::shared_ptr<DeviceNotifications> notifications;
  std::shared_ptr<SerialQueue> callbackQueue;

  std::mutex mutex;  // guards devices, order, sessions
  std::map<std::string, std::shared_ptr<PulseAudioCaptureDevice>> devices;
  std::vector<std::shared_ptr<PulseAudioCaptureDevice>> order;
  std::vector<std::weak_ptr<PulseSession>> sessions;
};

namespace {

class PulseDeviceInput final : public CaptureDeviceInput {
 public:
  explicit PulseDeviceInput(std::shared_ptr<CaptureDevice> d) : device_(std::move(d)) {}
  std::shared_ptr<CaptureDevice> device() const override { return device_; }

 private:
  std::shared_ptr<CaptureDevice> device_;
};

// The server decides who may record; a client it accepted is allowed. While
// no server runs there is nothing to record from, which is not a refusal.
class PulsePermissions final : public Permissions {
 public:
  explicit PulsePermissions(std::shared_ptr<PulseBackendState> state) : state_(std::move(state)) {}
  AuthorizationStatus authorizationStatus(MediaType media) override {
    if (media != MediaType::Audio) return AuthorizationStatus::Restricted;
    return AuthorizationStatus::Authorized;
  }
  void requestAccess(MediaType media, std::function<void(bool)> completion) override {
    const bool granted = authorizationStatus(media) == AuthorizationStatus::Authorized;
    state_->callbackQueue->async([completion = std::move(completion), granted] { completion(granted); });
  }

 private:
  std::shared_ptr<PulseBackendState> state_;
};

}  // namespace

// ---- session ---------------------------------------------------------------------

PulseSession::~PulseSession() { stopStreams(); }

bool PulseSession::canAddInput(const CaptureDeviceInput& input) const {
  auto device = input.device();
  if (!device || !device->isConnected() || !std::dynamic_pointer_cast<PulseAudioCaptureDevice>(device)) return false;
  std::lock_guard lock(mutex_);
  return std::none_of(inputs_.begin(), inputs_.end(),
                      [&](const auto& i) { return i.get() == &input || i->device()->uniqueID() == device->uniqueID(); });
}

void PulseSession::addInput(std::shared_ptr<CaptureDeviceInput> input) {
  if (!input || !canAddInput(*input)) return;
  {
    std::lock_guard lock(mutex_);
    inputs_.push_back(std::move(input));
  }
  restartIfRunning();
}

void PulseSession::removeInput(const CaptureDeviceInput& input) {
  {
    std::lock_guard lock(mutex_);
    std::erase_if(inputs_, [&](const auto& i) { return i.get() == &input; });
  }
  restartIfRunning();
}

bool PulseSession::canAddOutput(const CaptureOutput& output) const {
  if (!dynamic_cast<const PulseAudioDataOutput*>(&output)) return false;
  std::lock_guard lock(mutex_);
  return std::none_of(outputs_.begin(), outputs_.end(), [&](const auto& o) { return o.get() == &output; });
}

void PulseSession::addOutput(std::shared_ptr<CaptureOutput> output) {
  if (!output || !canAddOutput(*output)) return;
  {
    std::lock_guard lock(mutex_);
    outputs_.push_back(std::move(output));
  }
  restartIfRunning();
}

void PulseSession::removeOutput(const CaptureOutput& output) {
  {
    std::lock_guard lock(mutex_);
    std::erase_if(outputs_, [&](const auto& o) { return o.get() == &output; });
  }
  restartIfRunning();
}

std::vector<std::shared_ptr<CaptureDeviceInput>> PulseSession::inputs() const {
  std::lock_guard lock(mutex_);
  return inputs_;
}

std::vector<std::shared_ptr<CaptureOutput>> PulseSession::outputs() const {
  std::lock_guard lock(mutex_);
  return outputs_;
}

void PulseSession::restartIfRunning() {
  if (!isRunning()) return;
  stopStreams();
  std::lock_guard lock(mutex_);
  if (running_ && streams_.empty()) startStreamsLocked();
}

void PulseSession::startRunning() {
  std::lock_guard lock(mutex_);
  if (running_) return;
  running_ = true;
  startStreamsLocked();
}

void PulseSession::startStreamsLocked() {
  std::weak_ptr<PulseSession> weak = weak_from_this();
  std::optional<PlatformError> failure;
  for (const auto& input : inputs_) {
    auto device = std::dynamic_pointer_cast<PulseAudioCaptureDevice>(input->device());
    if (!device) continue;
    for (const auto& output : outputs_) {
      auto audio = std::dynamic_pointer_cast<PulseAudioDataOutput>(output);
      if (!audio) continue;
      auto stream = std::make_shared<PulseRecordStream>(
          state_->connection, state_->readers, device, audio, [weak, queue = state_->callbackQueue](const PlatformError& e) {
            // Off the server's thread: stopping the session disconnects streams.
            queue->async([weak, e] {
              if (auto s = weak.lock()) s->fail(e);
            });
          });
      PlatformError error;
      if (stream->start(&error))
        streams_.push_back(std::move(stream));
      else if (!failure)
        failure = error;
    }
  }
  if (failure) {
    // Reported like any runtime failure, after startRunning returned.
    state_->callbackQueue->async([weak, e = *failure] {
      if (auto s = weak.lock()) s->fail(e);
    });
  }
}

void PulseSession::stopStreams() {
  std::vector<std::shared_ptr<PulseRecordStream>> streams;
  {
    std::lock_guard lock(mutex_);
    streams.swap(streams_);
  }
  for (auto& s : streams) s->stop();
}

void PulseSession::stopRunning() {
  {
    std::lock_guard lock(mutex_);
    if (!running_) return;
    running_ = false;
  }
  stopStreams();
}

std::vector<std::shared_ptr<PulseRecordStream>> PulseSession::runningStreams() const {
  std::lock_guard lock(mutex_);
  return streams_;
}

void PulseSession::releaseHeldAudio() {
  // A stream stopped meanwhile has no reader left and does nothing.
  for (const auto& s : runningStreams()) s->letGo();
}

bool PulseSession::isRunning() const {
  std::lock_guard lock(mutex_);
  return running_;
}

void PulseSession::setRuntimeErrorHandler(std::function<void(const PlatformError&)> handler) {
  std::lock_guard lock(mutex_);
  onError_ = handler ? std::make_shared<std::function<void(const PlatformError&)>>(std::move(handler)) : nullptr;
}

void PulseSession::fail(const PlatformError& error) {
  std::shared_ptr<std::function<void(const PlatformError&)>> handler;
  {
    std::lock_guard lock(mutex_);
    if (!running_) return;
    running_ = false;
    handler = onError_;
  }
  stopStreams();
  if (handler) state_->callbackQueue->async([handler, error] { (*handler)(error); });
  DeviceNotification n;
  n.kind = DeviceNotification::Kind::SessionRuntimeError;
  n.session = shared_from_this();
  n.error = error;
  state_->notifications->post(std::move(n));
}

bool PulseSession::uses(const std::string& uniqueID) const {
  std::lock_guard lock(mutex_);
  return std::any_of(inputs_.begin(), inputs_.end(),
                     [&](const auto& i) { return i->device()->uniqueID() == uniqueID; });
}

// ---- backend --------------------------------------------------------------------------

PulseCaptureBackend::PulseCaptureBackend(std::shared_ptr<PulseConnection> connection,
                                         std::shared_ptr<DeviceNotifications> notifications)
    : state_(std::make_shared<PulseBackendState>(std::move(connection), std::move(notifications))),
      permissions_(std::make_unique<PulsePermissions>(state_)) {
  state_->refresh(nullptr, nullptr);
  std::weak_ptr<PulseBackendState> weak = state_;
  state_->connection->addObserver([weak](const PulseChange& change) {
    auto state = weak.lock();
    if (!state) return;
    if (change.kind != PulseChange::Kind::Added && change.kind != PulseChange::Kind::Removed &&
        change.kind != PulseChange::Kind::FormatChanged && change.kind != PulseChange::Kind::ConnectionLost)
      return;
    std::vector<std::shared_ptr<PulseAudioCaptureDevice>> added, gone;
    state->refresh(&added, &gone);
    for (auto& d : gone) {
      state->notifications->post({DeviceNotification::Kind::DeviceDisconnected, d, nullptr, std::nullopt});
      // A session recording from a vanished input stops with an error. Off the
      // loop thread: a session may be waiting for the loop while holding its
      // own lock.
      state->callbackQueue->async([weak, d] {
        auto state = weak.lock();
        if (!state) return;
        const PlatformError error{"trovix.pulse", -3, "The audio device " + d->localizedName() + " was disconnected."};
        for (auto& s : state->sessionsUsing(d->uniqueID())) s->fail(error);
      });
    }
    for (auto& d : added)
      state->notifications->post({DeviceNotification::Kind::DeviceConnected, d, nullptr, std::nullopt});
  });
}

PulseCaptureBackend::~PulseCaptureBackend() = default;

std::vector<std::shared_ptr<CaptureDevice>> PulseCaptureBackend::devices(MediaType media) {
  std::vector<std::shared_ptr<CaptureDevice>> out;
  if (media != MediaType::Audio) return out;
  for (auto& d : state_->list()) out.push_back(d);
  return out;
}

std::shared_ptr<CaptureDevice> PulseCaptureBackend::deviceWithUniqueID(const std::string& uniqueID) {
  for (auto& d : state_->list())
    if (d->uniqueID() == uniqueID || d->sourceName() == uniqueID) return d;
  return nullptr;
}

std::shared_ptr<CaptureDeviceInput> PulseCaptureBackend::makeDeviceInput(std::shared_ptr<CaptureDevice> device,
                                                                         PlatformError* error) {
  if (!device || !device->isConnected() || !std::dynamic_pointer_cast<PulseAudioCaptureDevice>(device)) {
    if (error) *error = {"trovix.pulse", -11814, "Cannot Open: the device is not connected."};
    return nullptr;
  }
  return std::make_shared<PulseDeviceInput>(std::move(device));
}

std::shared_ptr<CaptureSession> PulseCaptureBackend::makeSession() {
  auto s = std::make_shared<PulseSession>(state_);
  state_->track(s);
  return s;
}

std::shared_ptr<AudioDataOutput> PulseCaptureBackend::makeAudioDataOutput() {
  return std::make_shared<PulseAudioDataOutput>();
}

// Cameras are another backend's: this one has no video outputs.
std::shared_ptr<VideoDataOutput> PulseCaptureBackend::makeVideoDataOutput() { return nullptr; }

Permissions& PulseCaptureBackend::permissions() { return *permissions_; }

DeviceNotifications& PulseCaptureBackend::notifications() { return *state_->notifications; }

}  // namespace trovix
