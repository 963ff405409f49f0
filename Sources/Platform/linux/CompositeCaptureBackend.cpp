#include "Platform/linux/CompositeCaptureBackend.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace trovix {

class CompositeCaptureBackend::Owners {
 public:
  void add(const std::shared_ptr<CaptureSession>& part, const std::weak_ptr<CaptureSession>& owner) {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [](const auto& e) { return e.second.part.expired(); });
    entries_[part.get()] = {part, owner};
  }
  // The handed-out session `session` is part of, or `session` itself.
  std::shared_ptr<CaptureSession> ownerOf(const std::shared_ptr<CaptureSession>& session) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(session.get());
    if (it == entries_.end() || it->second.part.lock() != session) return session;
    auto owner = it->second.owner.lock();
    return owner ? owner : session;
  }

 private:
  struct Entry {
    std::weak_ptr<CaptureSession> part;
    std::weak_ptr<CaptureSession> owner;
  };
  std::mutex mutex_;
  std::map<const CaptureSession*, Entry> entries_;
};

namespace {

MediaType mediaOf(const CaptureOutput& output) {
  return output.kind() == CaptureOutput::Kind::AudioData ? MediaType::Audio : MediaType::Video;
}

MediaType mediaOf(const CaptureDeviceInput& input) {
  auto device = input.device();
  return device ? device->mediaType() : MediaType::Video;
}

// A session split by media type: each part's own session is made when the
// first input or output of its kind arrives.
class SplitSession final : public CaptureSession, public std::enable_shared_from_this<SplitSession> {
 public:
  SplitSession(std::shared_ptr<CompositeCaptureBackend> backend, std::shared_ptr<CompositeCaptureBackend::Owners> owners)
      : backend_(std::move(backend)), owners_(std::move(owners)) {}

  bool canAddInput(const CaptureDeviceInput& input) const override {
    return const_cast<SplitSession*>(this)->session(mediaOf(input)).canAddInput(input);
  }
  void addInput(std::shared_ptr<CaptureDeviceInput> input) override { session(mediaOf(*input)).addInput(input); }
  void removeInput(const CaptureDeviceInput& input) override {
    if (auto* s = existing(mediaOf(input))) s->removeInput(input);
  }
  bool canAddOutput(const CaptureOutput& output) const override {
    return const_cast<SplitSession*>(this)->session(mediaOf(output)).canAddOutput(output);
  }
  void addOutput(std::shared_ptr<CaptureOutput> output) override { session(mediaOf(*output)).addOutput(output); }
  void removeOutput(const CaptureOutput& output) override {
    if (auto* s = existing(mediaOf(output))) s->removeOutput(output);
  }
  std::vector<std::shared_ptr<CaptureDeviceInput>> inputs() const override {
    std::vector<std::shared_ptr<CaptureDeviceInput>> all;
    for (auto& s : parts()) {
      auto in = s->inputs();
      all.insert(all.end(), in.begin(), in.end());
    }
    return all;
  }
  std::vector<std::shared_ptr<CaptureOutput>> outputs() const override {
    std::vector<std::shared_ptr<CaptureOutput>> all;
    for (auto& s : parts()) {
      auto out = s->outputs();
      all.insert(all.end(), out.begin(), out.end());
    }
    return all;
  }
  void startRunning() override {
    for (auto& s : parts()) s->startRunning();
  }
  void stopRunning() override {
    for (auto& s : parts()) s->stopRunning();
  }
  void releaseHeldAudio() override {
    if (auto* s = existing(MediaType::Audio)) s->releaseHeldAudio();
  }
  bool isRunning() const override {
    auto p = parts();
    return !p.empty() && std::all_of(p.begin(), p.end(), [](auto& s) { return s->isRunning(); });
  }
  void setRuntimeErrorHandler(std::function<void(const PlatformError&)> handler) override {
    std::lock_guard lock(mutex_);
    onError_ = std::move(handler);
    for (auto& s : {audio_, video_})
      if (s) s->setRuntimeErrorHandler(onError_);
  }

 private:
  CaptureSession& session(MediaType media) {
    std::lock_guard lock(mutex_);
    auto& slot = media == MediaType::Audio ? audio_ : video_;
    if (!slot) {
      slot = backend_->part(media).makeSession();
      owners_->add(slot, weak_from_this());
      if (onError_) slot->setRuntimeErrorHandler(onError_);
    }
    return *slot;
  }
  CaptureSession* existing(MediaType media) {
    std::lock_guard lock(mutex_);
    return (media == MediaType::Audio ? audio_ : video_).get();
  }
  std::vector<std::shared_ptr<CaptureSession>> parts() const {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<CaptureSession>> p;
    if (audio_) p.push_back(audio_);
    if (video_) p.push_back(video_);
    return p;
  }

  std::shared_ptr<CompositeCaptureBackend> backend_;
  std::shared_ptr<CompositeCaptureBackend::Owners> owners_;
  mutable std::mutex mutex_;
  std::shared_ptr<CaptureSession> audio_;
  std::shared_ptr<CaptureSession> video_;
  std::function<void(const PlatformError&)> onError_;
};

}  // namespace

class CompositeCaptureBackend::SplitPermissions final : public Permissions {
 public:
  explicit SplitPermissions(CompositeCaptureBackend& backend) : backend_(backend) {}
  AuthorizationStatus authorizationStatus(MediaType media) override {
    return backend_.part(media).permissions().authorizationStatus(media);
  }
  void requestAccess(MediaType media, std::function<void(bool)> completion) override {
    backend_.part(media).permissions().requestAccess(media, std::move(completion));
  }

 private:
  CompositeCaptureBackend& backend_;
};

CompositeCaptureBackend::CompositeCaptureBackend(std::shared_ptr<CaptureBackend> audio,
                                                 std::shared_ptr<CaptureBackend> video,
                                                 std::shared_ptr<DeviceNotifications> notifications)
    : audio_(std::move(audio)),
      video_(std::move(video)),
      notifications_(std::move(notifications)),
      permissions_(std::make_unique<SplitPermissions>(*this)),
      owners_(std::make_shared<Owners>()) {
  // Events of the parts pass on from their centres to this backend's one.
  std::vector<DeviceNotifications*> centres;
  for (auto* part : {audio_.get(), video_.get()}) {
    auto* centre = &part->notifications();
    if (centre != notifications_.get() && std::find(centres.begin(), centres.end(), centre) == centres.end())
      centres.push_back(centre);
  }
  std::weak_ptr<DeviceNotifications> hub = notifications_;
  std::weak_ptr<Owners> owners = owners_;
  for (auto* centre : centres) {
    for (auto kind : {DeviceNotification::Kind::DeviceConnected, DeviceNotification::Kind::DeviceDisconnected,
                      DeviceNotification::Kind::SessionRuntimeError,
                      DeviceNotification::Kind::ScreenParametersChanged}) {
      relays_.emplace_back(centre, centre->observe(kind, [hub, owners](const DeviceNotification& n) {
        auto to = hub.lock();
        if (!to) return;
        DeviceNotification out = n;
        if (auto o = owners.lock(); o && out.session) out.session = o->ownerOf(out.session);
        to->post(std::move(out));
      }));
    }
  }
}

CompositeCaptureBackend::~CompositeCaptureBackend() {
  for (auto& [centre, token] : relays_) centre->remove(token);
}

std::vector<std::shared_ptr<CaptureDevice>> CompositeCaptureBackend::devices(MediaType media) {
  return part(media).devices(media);
}

std::shared_ptr<CaptureDevice> CompositeCaptureBackend::deviceWithUniqueID(const std::string& uniqueID) {
  if (auto d = audio_->deviceWithUniqueID(uniqueID); d && d->mediaType() == MediaType::Audio) return d;
  if (auto d = video_->deviceWithUniqueID(uniqueID); d && d->mediaType() == MediaType::Video) return d;
  return nullptr;
}

std::shared_ptr<CaptureDeviceInput> CompositeCaptureBackend::makeDeviceInput(std::shared_ptr<CaptureDevice> device,
                                                                             PlatformError* error) {
  if (!device) return nullptr;
  return part(device->mediaType()).makeDeviceInput(std::move(device), error);
}

std::shared_ptr<CaptureSession> CompositeCaptureBackend::makeSession() {
  return std::make_shared<SplitSession>(shared_from_this(), owners_);
}

std::shared_ptr<AudioDataOutput> CompositeCaptureBackend::makeAudioDataOutput() {
  return audio_->makeAudioDataOutput();
}

std::shared_ptr<VideoDataOutput> CompositeCaptureBackend::makeVideoDataOutput() {
  return video_->makeVideoDataOutput();
}

}  // namespace trovix
