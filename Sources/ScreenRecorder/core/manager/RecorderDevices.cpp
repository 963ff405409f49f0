// The device inventory: audio inputs, cameras, displays, permissions, and the
// computer-audio pieces of it (driver presence, output status).
#include <QCoro/QCoroTask>
#include <algorithm>
#include <cmath>
#include <variant>

#include "Platform/dispatch/Continuation.h"
#include "Platform/dispatch/QueueTasks.h"
#include "Platform/system/Defaults.h"
#include "ScreenRecorder/audio_routing/CompanionDevice.h"
#include "ScreenRecorder/audio_routing/SystemOutputClockWatcher.h"
#include "ScreenRecorder/core/capture/CameraFormatChoice.h"
#include "ScreenRecorder/core/devices/CoreAudioInputDevice.h"
#include "ScreenRecorder/core/manager/ScreenRecorderManager.h"
#include "ScreenRecorder/core/manager/SettingsKeys.h"

namespace trovix {

QString SystemOutputStatus::format(double rate) { return SystemOutputClockWatcher::format(rate); }

// Audio inputs.

void ScreenRecorderManager::refreshAudioDevices() {
  const auto devices = CoreAudioInputDevice::listAll(*platform_->audio);
  CaptureDeviceList offered;
  for (const auto& device : devices) {
    auto captureDevice = platform_->capture->deviceWithUniqueID(device.uid.toStdString());
    if (captureDevice && captureDevice->mediaType() == MediaType::Audio) offered.push_back(std::move(captureDevice));
  }
  if (const auto lastUsed = Defaults::standard().string(SettingsKeys::lastUsedAudioDeviceID)) {
    const std::string wanted = lastUsed->toStdString();
    auto it = std::find_if(offered.begin(), offered.end(), [&](const auto& d) { return d->uniqueID() == wanted; });
    if (it != offered.end() && it != offered.begin()) std::rotate(offered.begin(), it, it + 1);
  }
  setAvailableAudioInputDevices(offered);
  // Every device the hardware lists, also those the capture side does not offer.
  ChannelCounts counts;
  for (const auto& device : devices) {
    if (!counts.contains(device.uid)) counts.insert(device.uid, device.channelCount);
  }
  setAudioDeviceChannelCounts(counts);
}

DeviceIdentity ScreenRecorderManager::currentDeviceIdentity() const {
  DeviceIdentity identity;
  for (const auto& device : CoreAudioInputDevice::listAll(*platform_->audio)) identity.audio.insert(device.uid);
  for (const auto& camera : platform_->capture->devices(MediaType::Video)) {
    identity.camera.insert(QString::fromStdString(camera->uniqueID()));
  }
  return identity;
}

void ScreenRecorderManager::handleDeviceInventoryChanged() {
  const DeviceIdentity identity = currentDeviceIdentity();
  if (identity == knownDeviceIdentity_) return;  // a repeated notification: nothing really changed
  knownDeviceIdentity_ = identity;
  refreshAudioDevices();
  refreshCameraDevices();
  startMainThreadTask([](ScreenRecorderManager& r) { return r.refreshDisplays(); });
  refreshDriverPresence();
  services_.monitoring->deviceInventoryChanged(*this);
}

// Cameras.

void ScreenRecorderManager::refreshCameraDevices() { setAvailableCameraDevices(platform_->capture->devices(MediaType::Video)); }

bool ScreenRecorderManager::cameraOffers4K(const QString& deviceID) const {
  const std::string wanted = deviceID.toStdString();
  for (const auto& camera : availableCameraDevices_) {
    if (camera->uniqueID() != wanted) continue;
    const auto format = bestCameraFormat(*camera, webcamMaxFrameRate(Defaults::standard()), 2160);
    return format && format->height > 1080;
  }
  return false;
}

CameraResolution ScreenRecorderManager::cameraResolution(const QString& deviceID) const {
  return cameraResolutions_.value(deviceID, CameraResolution::uhd);
}

void ScreenRecorderManager::setCameraResolution(CameraResolution resolution, const QString& deviceID) {
  if (isRecording_) return;
  if (cameraResolution(deviceID) == resolution) return;
  CameraResolutionMap map = cameraResolutions_;
  if (resolution == CameraResolution::uhd) {
    map.remove(deviceID);
  } else {
    map.insert(deviceID, resolution);
  }
  QMap<QString, QString> stored;
  for (auto it = map.cbegin(); it != map.cend(); ++it) stored.insert(it.key(), CameraResolutions::rawValue(it.value()));
  Defaults::standard().set(SettingsKeys::cameraResolutions, stored);
  setCameraResolutions(map);
  services_.monitoring->reholdCameraFormats(*this, deviceID);
}

void ScreenRecorderManager::showWebcamPreview() {
  services_.monitoring->revealFloatingPreviewWindow(*this);
  if (webcamPreviewSession_) services_.monitoring->showFloatingPreviewWindow(*this);
}

void ScreenRecorderManager::showExtraCameraPreview(const QUuid& id) {
  if (!services_.monitoring->hasExtraCameraRig(*this, id)) return;
  UuidSet hidden = hiddenExtraCameraPreviews_;
  hidden.remove(id);
  setHiddenExtraCameraPreviews(hidden);
  services_.monitoring->revealExtraCameraWindow(*this, id);
}

// Displays.

QCoro::Task<> ScreenRecorderManager::refreshDisplays() {
  QPointer<ScreenRecorderManager> self(this);
  auto screenService = platform_->screen;
  Continuation<ScreenCaptureService::ContentResult> answered;
  screenService->currentContent(ShareableContentQuery{false, true},
                                [answered](ScreenCaptureService::ContentResult r) { answered.resume(std::move(r)); });
  const auto result = co_await answered;
  // Without the content (no permission, say) nothing changes and nothing is said.
  if (!self || !std::holds_alternative<ShareableContent>(result)) co_return;
  const auto& content = std::get<ShareableContent>(result);
  const auto screens = screenService->screens();
  CaptureDisplayList displays;
  for (const auto& display : content.displays) {
    double scale = 2.0;
    QString name = QStringLiteral("Display ") + QString::number(display.displayID);
    for (const auto& screen : screens) {
      if (screen.screenNumber && *screen.screenNumber == display.displayID) {
        scale = screen.backingScaleFactor;
        name = QString::fromStdString(screen.localizedName);
        break;
      }
    }
    auto pixels = [scale](double points) {
      const double v = std::trunc(scale * points);
      return std::isfinite(v) ? int(std::clamp(v, 0.0, 1e9)) : 0;
    };
    displays.push_back({display.displayID, name, pixels(display.width), pixels(display.height)});
  }
  setAvailableDisplays(displays);
  if (selectedDisplayID_) {
    const bool present = std::any_of(displays.cbegin(), displays.cend(),
                                     [this](const CaptureDisplay& d) { return d.id == *selectedDisplayID_; });
    if (!present) setSelectedDisplayID(std::nullopt);
  }
  showRegionGuideOnFirstLoad();
}

void ScreenRecorderManager::showRegionGuideOnFirstLoad() {
  // An empty listing leaves the flag alone, so a later one can still show it.
  if (hasShownInitialRegionGuide_ || availableDisplays_.isEmpty()) return;
  hasShownInitialRegionGuide_ = true;
  if (screenEnabled_ && !isRecording_) {
    setRegionGuideVisible(true);
    services_.overlays->syncRegionGuide(*this);
  }
}

// Permissions.

namespace {

QCoro::Task<bool> requestPermission(std::shared_ptr<CaptureBackend> capture, MediaType media) {
  auto& permissions = capture->permissions();
  switch (permissions.authorizationStatus(media)) {
    case AuthorizationStatus::NotDetermined: {
      Continuation<bool> answered;
      permissions.requestAccess(media, [answered](bool granted) { answered.resume(granted); });
      co_return co_await answered;
    }
    case AuthorizationStatus::Authorized:
      co_return true;
    case AuthorizationStatus::Restricted:
    case AuthorizationStatus::Denied:
      co_return false;
  }
  co_return false;
}

}  // namespace

QCoro::Task<bool> ScreenRecorderManager::requestMicPermissionIfNeeded() {
  return requestPermission(platform_->capture, MediaType::Audio);
}

QCoro::Task<bool> ScreenRecorderManager::requestCameraPermissionIfNeeded() {
  return requestPermission(platform_->capture, MediaType::Video);
}

// Computer audio and the output status.

std::shared_ptr<CaptureDevice> ScreenRecorderManager::virtualAudioCaptureDevice() const {
  if (!systemAudioDriverInstalled_) return nullptr;
  for (const auto& device : availableAudioInputDevices_) {
    if (device->uniqueID() == CompanionDevice::kUID) return device;
  }
  return nullptr;
}

bool ScreenRecorderManager::usesVirtualAudioDevice() const {
  return captureSystemAudioForDaw_ && virtualAudioCaptureDevice() && services_.routing->isRelayRunning(*this);
}

void ScreenRecorderManager::refreshDriverPresence() {
  startMainThreadTask([](ScreenRecorderManager& r) -> QCoro::Task<> {
    QPointer<ScreenRecorderManager> self(&r);
    auto hardware = r.platform_->audio;
    auto checked = runDetachedTask([hardware] { return CompanionDevice::isInstalled(*hardware); });
    const bool present = co_await checked;
    if (self && self->systemAudioDriverInstalled_ != present) self->setSystemAudioDriverInstalled(present);
  });
}

void ScreenRecorderManager::refreshSystemOutputStatus() {
  auto& hardware = *platform_->audio;
  const auto device = hardware.defaultSystemOutputDevice();
  const auto rate = device && *device != AudioHardware::kUnknownObject ? hardware.nominalSampleRate(*device)
                                                                         : std::nullopt;
  if (!rate) {
    setSystemOutputStatus(std::nullopt);
    return;
  }
  const QString name = QString::fromStdString(hardware.deviceName(*device).value_or("Output device"));
  setSystemOutputStatus(SystemOutputStatus{name, *rate});
}

}  // namespace trovix
