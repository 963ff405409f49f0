#include "Platform/sim/SimCaptureBackend.h"

#include <algorithm>

#include "Platform/sim/SimSources.h"

namespace trovix {

// ---- delegate slot -----------------------------------------------------------

void SimDelegateSlot::set(SampleBufferHandler handler, std::shared_ptr<SerialQueue> queue) {
  std::lock_guard lock(mutex_);
  if (handler && queue) {
    handler_ = std::make_shared<SampleBufferHandler>(std::move(handler));
    queue_ = std::move(queue);
  } else {
    handler_.reset();
    queue_.reset();
  }
}

bool SimDelegateSlot::deliver(const std::shared_ptr<CaptureOutput>& output, const Ref<SampleBuffer>& buffer,
                              bool discardLate) {
  std::shared_ptr<SampleBufferHandler> handler;
  std::shared_ptr<SerialQueue> queue;
  {
    std::lock_guard lock(mutex_);
    handler = handler_;
    queue = queue_;
  }
  if (!handler) return false;
  if (discardLate && inFlight_->load() > 0) {
    lateDiscards_.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  inFlight_->fetch_add(1);
  queue->async([handler, output, buffer, inFlight = inFlight_] {
    (*handler)(*output, buffer);
    inFlight->fetch_sub(1);
  });
  return true;
}

void SimAudioDataOutput::setAudioSettings(std::optional<AudioFormat> settings) {
  std::lock_guard lock(mutex_);
  settings_ = settings;
}

std::optional<AudioFormat> SimAudioDataOutput::audioSettings() const {
  std::lock_guard lock(mutex_);
  return settings_;
}

void SimVideoDataOutput::setPixelFormat(std::optional<uint32_t> pixelFormat) {
  std::lock_guard lock(mutex_);
  pixelFormat_ = pixelFormat;
}

std::optional<uint32_t> SimVideoDataOutput::pixelFormat() const {
  std::lock_guard lock(mutex_);
  return pixelFormat_;
}

// ---- session ---------------------------------------------------------------------

SimSession::~SimSession() { stopSources(); }

bool SimSession::canAddInput(const CaptureDeviceInput& input) const {
  {
    std::lock_guard lock(world_->mutex);
    if (world_->sessionsRefuseInputs) return false;
  }
  auto device = input.device();
  if (!device || !device->isConnected()) return false;
  std::lock_guard lock(mutex_);
  return std::none_of(inputs_.begin(), inputs_.end(),
                      [&](const auto& i) { return i.get() == &input || i->device()->uniqueID() == device->uniqueID(); });
}

void SimSession::addInput(std::shared_ptr<CaptureDeviceInput> input) {
  if (!input || !canAddInput(*input)) return;
  {
    std::lock_guard lock(mutex_);
    inputs_.push_back(std::move(input));
  }
  restartIfRunning();
}

void SimSession::removeInput(const CaptureDeviceInput& input) {
  {
    std::lock_guard lock(mutex_);
    std::erase_if(inputs_, [&](const auto& i) { return i.get() == &input; });
  }
  restartIfRunning();
}

bool SimSession::canAddOutput(const CaptureOutput& output) const {
  {
    std::lock_guard lock(world_->mutex);
    if (world_->sessionsRefuseOutputs) return false;
  }
  std::lock_guard lock(mutex_);
  return std::none_of(outputs_.begin(), outputs_.end(), [&](const auto& o) { return o.get() == &output; });
}

void SimSession::addOutput(std::shared_ptr<CaptureOutput> output) {
  if (!output || !canAddOutput(*output)) return;
  {
    std::lock_guard lock(mutex_);
    outputs_.push_back(std::move(output));
  }
  restartIfRunning();
}

void SimSession::removeOutput(const CaptureOutput& output) {
  {
    std::lock_guard lock(mutex_);
    std::erase_if(outputs_, [&](const auto& o) { return o.get() == &output; });
  }
  restartIfRunning();
}

void SimSession::restartIfRunning() {
  // A running session picks up a changed set of inputs and outputs at once.
  if (!isRunning()) return;
  stopSources();
  std::lock_guard lock(mutex_);
  if (running_ && sources_.empty()) startSourcesLocked();
}

std::vector<std::shared_ptr<CaptureDeviceInput>> SimSession::inputs() const {
  std::lock_guard lock(mutex_);
  return inputs_;
}

std::vector<std::shared_ptr<CaptureOutput>> SimSession::outputs() const {
  std::lock_guard lock(mutex_);
  return outputs_;
}

void SimSession::startRunning() {
  std::lock_guard lock(mutex_);
  if (running_) return;
  running_ = true;
  startSourcesLocked();
}

void SimSession::startSourcesLocked() {
  for (const auto& input : inputs_) {
    auto device = input->device();
    for (const auto& output : outputs_) {
      if (auto audio = std::dynamic_pointer_cast<SimAudioDataOutput>(output)) {
        auto cd = std::dynamic_pointer_cast<SimAudioCaptureDevice>(device);
        if (cd) sources_.push_back(SimSources::startAudio(world_, cd->hardware(), audio));
      } else if (auto video = std::dynamic_pointer_cast<SimVideoDataOutput>(output)) {
        auto cam = std::dynamic_pointer_cast<SimCamera>(device);
        if (cam) sources_.push_back(SimSources::startCamera(world_, cam, video));
      }
    }
  }
}

void SimSession::stopSources() {
  std::vector<std::shared_ptr<SimTicker>> sources;
  {
    std::lock_guard lock(mutex_);
    sources.swap(sources_);
  }
  for (auto& s : sources) s->stop();
}

void SimSession::stopRunning() {
  {
    std::lock_guard lock(mutex_);
    if (!running_) return;
    running_ = false;
  }
  stopSources();
}

bool SimSession::isRunning() const {
  std::lock_guard lock(mutex_);
  return running_;
}

void SimSession::setRuntimeErrorHandler(std::function<void(const PlatformError&)> handler) {
  std::lock_guard lock(mutex_);
  onError_ = handler ? std::make_shared<std::function<void(const PlatformError&)>>(std::move(handler)) : nullptr;
}

void SimSession::fail(const PlatformError& error) {
  std::shared_ptr<std::function<void(const PlatformError&)>> handler;
  {
    std::lock_guard lock(mutex_);
    running_ = false;
    handler = onError_;
  }
  stopSources();
  if (handler) world_->callbackQueue->async([handler, error] { (*handler)(error); });
  DeviceNotification n;
  n.kind = DeviceNotification::Kind::SessionRuntimeError;
  n.session = shared_from_this();
  n.error = error;
  world_->notifications.post(std::move(n));
}

bool SimSession::uses(const std::string& uniqueID) const {
  std::lock_guard lock(mutex_);
  return std::any_of(inputs_.begin(), inputs_.end(),
                     [&](const auto& i) { return i->device()->uniqueID() == uniqueID; });
}

// ---- permissions -------------------------------------------------------------------

AuthorizationStatus SimPermissions::authorizationStatus(MediaType media) {
  std::lock_guard lock(world_->mutex);
  return world_->access[SimWorld::mediaIndex(media)];
}

void SimPermissions::requestAccess(MediaType media, std::function<void(bool)> completion) {
  bool granted;
  {
    std::lock_guard lock(world_->mutex);
    auto& status = world_->access[SimWorld::mediaIndex(media)];
    if (status == AuthorizationStatus::NotDetermined) {
      ++world_->prompts[SimWorld::mediaIndex(media)];
      status = world_->grantsWhenAsked ? AuthorizationStatus::Authorized : AuthorizationStatus::Denied;
    }
    granted = status == AuthorizationStatus::Authorized;
  }
  world_->callbackQueue->async([completion = std::move(completion), granted] { completion(granted); });
}

// ---- backend --------------------------------------------------------------------------

std::vector<std::shared_ptr<CaptureDevice>> SimCaptureBackend::devices(MediaType media) {
  std::lock_guard lock(world_->mutex);
  std::vector<std::shared_ptr<CaptureDevice>> out;
  if (media == MediaType::Video) {
    for (const auto& c : world_->cameras)
      if (c->isConnected()) out.push_back(c);
  } else {
    for (const auto& d : world_->audioDevices) {
      auto it = world_->audioCaptureDevices.find(d->objectID());
      if (d->isConnected() && it != world_->audioCaptureDevices.end()) out.push_back(it->second);
    }
  }
  return out;
}

std::shared_ptr<CaptureDevice> SimCaptureBackend::deviceWithUniqueID(const std::string& uniqueID) {
  for (auto media : {MediaType::Audio, MediaType::Video})
    for (auto& d : devices(media))
      if (d->uniqueID() == uniqueID) return d;
  return nullptr;
}

std::shared_ptr<CaptureDeviceInput> SimCaptureBackend::makeDeviceInput(std::shared_ptr<CaptureDevice> device,
                                                                       PlatformError* error) {
  if (!device || !device->isConnected()) {
    if (error) *error = {"sim.capture", -11814, "Cannot Open: the device is not connected."};
    return nullptr;
  }
  auto status = permissions_.authorizationStatus(device->mediaType());
  if (status == AuthorizationStatus::Denied || status == AuthorizationStatus::Restricted) {
    if (error) *error = {"sim.capture", -11852, "Cannot Use " + device->localizedName() + ": access was denied."};
    return nullptr;
  }
  return std::make_shared<SimDeviceInput>(std::move(device));
}

std::shared_ptr<CaptureSession> SimCaptureBackend::makeSession() {
  auto s = std::make_shared<SimSession>(world_);
  std::lock_guard lock(world_->mutex);
  std::erase_if(world_->sessions, [](const auto& w) { return w.expired(); });
  world_->sessions.push_back(s);
  return s;
}

std::shared_ptr<AudioDataOutput> SimCaptureBackend::makeAudioDataOutput() {
  return std::make_shared<SimAudioDataOutput>();
}

std::shared_ptr<VideoDataOutput> SimCaptureBackend::makeVideoDataOutput() {
  return std::make_shared<SimVideoDataOutput>();
}

}  // namespace trovix
