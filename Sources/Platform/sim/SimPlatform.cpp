#include "Platform/sim/SimPlatform.h"

#include "Platform/sim/SimTicker.h"

namespace trovix {

std::shared_ptr<SimPlatform> SimPlatform::make(const SimCatalogue& catalogue) {
  return std::shared_ptr<SimPlatform>(new SimPlatform(catalogue));
}

SimPlatform::SimPlatform(const SimCatalogue& catalogue)
    : world_(std::make_shared<SimWorld>(catalogue)),
      capture_(std::make_shared<SimCaptureBackend>(world_)),
      screen_(std::make_shared<SimScreenCapture>(world_)),
      audio_(std::make_shared<SimAudioHardware>(world_)) {
  backends_ = std::make_shared<PlatformBackends>();
  backends_->name = "sim";
  backends_->capture = capture_;
  backends_->screen = screen_;
  backends_->audio = audio_;
}

SimPlatform::~SimPlatform() = default;

// ---- displays

void SimPlatform::markWhiteFrame(uint32_t displayID, int64_t at) {
  if (auto d = world_->display(displayID)) d->addWhiteFrame(at);
}

void SimPlatform::setStill(uint32_t displayID, int64_t from, int64_t until) {
  if (auto d = world_->display(displayID)) d->addStill(from, until);
}

void SimPlatform::addDisplay(const SimDisplaySpec& spec) {
  {
    std::lock_guard lock(world_->mutex);
    world_->displays.push_back(std::make_shared<SimDisplay>(spec));
  }
  world_->notifications.post({DeviceNotification::Kind::ScreenParametersChanged, nullptr, nullptr, std::nullopt});
}

void SimPlatform::removeDisplay(uint32_t displayID) {
  auto d = world_->display(displayID);
  if (!d || !d->isConnected()) return;
  d->disconnect();
  world_->notifications.post({DeviceNotification::Kind::ScreenParametersChanged, nullptr, nullptr, std::nullopt});
}

void SimPlatform::failContentQueries(std::optional<PlatformError> error) {
  std::lock_guard lock(world_->mutex);
  world_->contentQueryError = std::move(error);
}

void SimPlatform::failStreams(uint32_t displayID, const PlatformError& error) {
  std::vector<std::shared_ptr<SimStream>> streams;
  {
    std::lock_guard lock(world_->mutex);
    for (auto& w : world_->streams)
      if (auto s = w.lock(); s && s->displayID() == displayID) streams.push_back(s);
  }
  for (auto& s : streams) s->fail(error);
}

// ---- cameras

void SimPlatform::markWhiteFrame(const std::string& uid, int64_t at) {
  if (auto c = world_->cameraByUID(uid)) c->addWhiteFrame(at);
}

void SimPlatform::driftCameraRate(const std::string& uid, int64_t at, double frameRate) {
  if (auto c = world_->cameraByUID(uid)) c->addDrift(at, std::nullopt, frameRate);
}

void SimPlatform::driftCameraFormat(const std::string& uid, int64_t at, size_t formatIndex) {
  if (auto c = world_->cameraByUID(uid)) c->addDrift(at, formatIndex, std::nullopt);
}

void SimPlatform::setCameraRefusesLock(const std::string& uid, bool refuse) {
  if (auto c = world_->cameraByUID(uid)) c->setRefusesLock(refuse);
}

// ---- audio

void SimPlatform::setChannelSignal(const std::string& uid, int channel, SimChannelSignal signal) {
  if (auto d = world_->audioDeviceByUID(uid)) d->setChannelSignal(channel, signal);
}

void SimPlatform::addClick(const std::string& uid, int64_t at) {
  if (auto d = world_->audioDeviceByUID(uid)) d->addClick(at);
}

void SimPlatform::setSystemPlayback(std::optional<SimChannelSignal> signal) {
  std::lock_guard lock(world_->mutex);
  world_->systemPlayback = signal;
}

void SimPlatform::recordOutput(const std::string& uid, bool on) {
  if (auto d = world_->audioDeviceByUID(uid)) d->setRecordsOutput(on);
}

std::vector<float> SimPlatform::playedSamples(const std::string& uid) const {
  auto d = world_->audioDeviceByUID(uid);
  return d ? d->playedSamples() : std::vector<float>{};
}

void SimPlatform::changeNominalRate(const std::string& uid, double rate) {
  if (auto d = world_->audioDeviceByUID(uid)) audio_->applyNominalRate(d->objectID(), rate);
}

AudioObjectID SimPlatform::audioObjectID(const std::string& uid) const {
  auto d = world_->audioDeviceByUID(uid);
  return d ? d->objectID() : 0;
}

std::shared_ptr<SimAudioDevice> SimPlatform::audioDevice(const std::string& uid) const {
  return world_->audioDeviceByUID(uid);
}

// ---- sources

std::shared_ptr<SimSourceSwitches> SimPlatform::sourceSwitches(const std::string& key) const {
  if (key.rfind("display:", 0) == 0) return world_->display(uint32_t(std::stoul(key.substr(8))));
  if (auto c = world_->cameraByUID(key)) return c;
  return world_->audioDeviceByUID(key);
}

void SimPlatform::setLateStart(const std::string& key, int64_t nanos) {
  if (auto s = sourceSwitches(key)) s->setStartDelay(nanos);
}

void SimPlatform::stall(const std::string& key, int64_t from, int64_t duration) {
  if (auto s = sourceSwitches(key)) s->addStall(from, from + duration);
}

void SimPlatform::setJitter(const std::string& key, int64_t nanos) {
  if (key.rfind("display:", 0) == 0) {
    if (auto d = world_->display(uint32_t(std::stoul(key.substr(8))))) d->setJitter(nanos);
  } else if (auto c = world_->cameraByUID(key)) {
    c->setJitter(nanos);
  } else if (auto a = world_->audioDeviceByUID(key)) {
    a->setJitter(nanos);
  }
}

// ---- devices coming and going

void SimPlatform::disconnect(const std::string& uid) {
  std::shared_ptr<CaptureDevice> captureDevice;
  std::shared_ptr<SimAudioDevice> hw;
  bool outputMoved = false, alertMoved = false;
  if (auto c = world_->cameraByUID(uid); c && c->isConnected()) {
    c->disconnect();
    captureDevice = c;
  } else if (auto a = world_->audioDeviceByUID(uid); a && a->isConnected()) {
    hw = a;
    a->disconnect();
    {
      // A default output that goes away falls back to the first device left
      // that can play, as the hardware does.
      std::lock_guard lock(world_->mutex);
      auto it = world_->audioCaptureDevices.find(a->objectID());
      if (it != world_->audioCaptureDevices.end()) captureDevice = it->second;
      std::optional<AudioObjectID> fallback;
      for (const auto& d : world_->audioDevices)
        if (d->isConnected() && d->spec().outputChannels() > 0) {
          fallback = d->objectID();
          break;
        }
      if (world_->defaultOutput == a->objectID()) {
        world_->defaultOutput = fallback;
        outputMoved = true;
      }
      if (world_->defaultSystemOutput == a->objectID()) {
        world_->defaultSystemOutput = fallback;
        alertMoved = true;
      }
    }
    audio_->stopCycles(*a);
  } else {
    return;
  }
  if (captureDevice)
    world_->notifications.post({DeviceNotification::Kind::DeviceDisconnected, captureDevice, nullptr, std::nullopt});
  if (hw) world_->fireListeners(AudioHardware::kSystemObject, AudioHardware::Property::Devices);
  if (outputMoved) world_->fireListeners(AudioHardware::kSystemObject, AudioHardware::Property::DefaultOutputDevice);
  if (alertMoved)
    world_->fireListeners(AudioHardware::kSystemObject, AudioHardware::Property::DefaultSystemOutputDevice);
}

void SimPlatform::updateWindow(const SimWindowSpec& window) {
  std::lock_guard lock(world_->mutex);
  for (auto& w : world_->windows)
    if (w.windowID == window.windowID) {
      w = window;
      return;
    }
  world_->windows.push_back(window);
}

void SimPlatform::removeWindow(uint32_t windowID) {
  std::lock_guard lock(world_->mutex);
  std::erase_if(world_->windows, [&](const SimWindowSpec& w) { return w.windowID == windowID; });
}

void SimPlatform::connectAudioDevice(const SimAudioDeviceSpec& spec) {
  std::shared_ptr<CaptureDevice> captureDevice;
  {
    std::lock_guard lock(world_->mutex);
    auto d = world_->addAudioDeviceLocked(spec);
    auto it = world_->audioCaptureDevices.find(d->objectID());
    if (it != world_->audioCaptureDevices.end()) captureDevice = it->second;
  }
  world_->fireListeners(AudioHardware::kSystemObject, AudioHardware::Property::Devices);
  if (captureDevice)
    world_->notifications.post({DeviceNotification::Kind::DeviceConnected, captureDevice, nullptr, std::nullopt});
}

void SimPlatform::connectCamera(const SimCameraSpec& spec) {
  std::shared_ptr<SimCamera> c;
  {
    std::lock_guard lock(world_->mutex);
    c = std::make_shared<SimCamera>(spec, world_->nextSeed++);
    world_->cameras.push_back(c);
  }
  world_->notifications.post({DeviceNotification::Kind::DeviceConnected, c, nullptr, std::nullopt});
}

void SimPlatform::failSessionsUsing(const std::string& uid, const PlatformError& error) {
  std::vector<std::shared_ptr<SimSession>> sessions;
  {
    std::lock_guard lock(world_->mutex);
    for (auto& w : world_->sessions)
      if (auto s = w.lock()) sessions.push_back(s);
  }
  for (auto& s : sessions)
    if (s->uses(uid) && s->isRunning()) s->fail(error);
}

void SimPlatform::setSessionsRefuseInputs(bool refuse) {
  std::lock_guard lock(world_->mutex);
  world_->sessionsRefuseInputs = refuse;
}

void SimPlatform::setSessionsRefuseOutputs(bool refuse) {
  std::lock_guard lock(world_->mutex);
  world_->sessionsRefuseOutputs = refuse;
}

// ---- permissions

void SimPlatform::setAuthorization(MediaType media, AuthorizationStatus status) {
  std::lock_guard lock(world_->mutex);
  world_->access[SimWorld::mediaIndex(media)] = status;
}

void SimPlatform::setGrantsWhenAsked(bool grants) {
  std::lock_guard lock(world_->mutex);
  world_->grantsWhenAsked = grants;
}

int SimPlatform::promptCount(MediaType media) const {
  std::lock_guard lock(world_->mutex);
  return world_->prompts[SimWorld::mediaIndex(media)];
}

SimWorld::HardwareSwitches& SimPlatform::hardwareSwitches() { return world_->hardware; }

}  // namespace trovix
