// What happens when a published property is assigned (after it is stored and
// its change signal emitted). Work of the neighbouring subsystems goes through
// the recorder's services; asynchronous work starts a main-thread task.
#include <QSet>

#include "Platform/system/Defaults.h"
#include "ScreenRecorder/core/manager/ScreenRecorderManager.h"
#include "ScreenRecorder/core/manager/SettingsKeys.h"

namespace trovix {

namespace {

void storeOptionalString(const QString& key, const std::optional<QString>& value) {
  if (value) {
    Defaults::standard().set(key, *value);
  } else {
    Defaults::standard().remove(key);
  }
}

}  // namespace

void ScreenRecorderManager::isRecordingReaction(const bool&) {
  services_.overlays->syncRegionGuide(*this);
  services_.monitoring->refreshFloatingPreviewContent(*this);
  services_.monitoring->refreshExtraCameraWindows(*this);
}

void ScreenRecorderManager::selectedMicDeviceIDReaction(const std::optional<QString>&) {
  setSelectedMicChannelIndex(0);
  if (selectedMicDeviceID_) Defaults::standard().set(SettingsKeys::lastUsedAudioDeviceID, *selectedMicDeviceID_);
  startMainThreadTask([](ScreenRecorderManager& r) { return r.services_.monitoring->configureMicPreview(r); });
}

void ScreenRecorderManager::selectedMicChannelIndexReaction(const int&) {
  services_.monitoring->syncRoutingCache(*this);
}

void ScreenRecorderManager::selectedDawDeviceIDReaction(const std::optional<QString>&) {
  if (selectedDawDeviceID_) Defaults::standard().set(SettingsKeys::lastUsedAudioDeviceID, *selectedDawDeviceID_);
  startMainThreadTask([](ScreenRecorderManager& r) { return r.services_.monitoring->configureDawPreview(r); });
}

namespace {

// Installs the companion device when it is missing, starts the relay (when
// "Computer audio" is still ticked) and then moves the DAW monitor session
// onto the companion device or off it.
QCoro::Task<> restartRoutingAndDawPreview(ScreenRecorderManager& recorder) {
  QPointer<ScreenRecorderManager> self(&recorder);
  if (recorder.captureSystemAudioForDaw()) co_await recorder.services().routing->installCompanionIfMissing(recorder);
  if (!self) co_return;
  if (recorder.captureSystemAudioForDaw()) co_await recorder.services().routing->startSystemAudioRelayIfNeeded(recorder);
  if (!self) co_return;
  co_await recorder.services().monitoring->configureDawPreview(recorder);
}

// Starts the relay again with the new buffer request and builds a fresh DAW
// monitor session on it.
QCoro::Task<> restartRelayAndRebuildDawPreview(ScreenRecorderManager& recorder) {
  QPointer<ScreenRecorderManager> self(&recorder);
  co_await recorder.services().routing->startSystemAudioRelayIfNeeded(recorder);
  if (!self) co_return;
  co_await recorder.rebuildDawPreview();
}

}  // namespace

void ScreenRecorderManager::lowLatencyMonitoringReaction(const bool&) {
  Defaults::standard().set(SettingsKeys::lowLatencyMonitoring, lowLatencyMonitoring_);
  if (captureSystemAudioForDaw_ && !isRecording_) {
    services_.routing->stopSystemAudioRelay(*this);
    startMainThreadTask(restartRelayAndRebuildDawPreview);
  }
}

void ScreenRecorderManager::captureSystemAudioForDawReaction(const bool&) {
  if (!captureSystemAudioForDaw_) services_.routing->stopSystemAudioRelay(*this);
  startMainThreadTask(restartRoutingAndDawPreview);
}

void ScreenRecorderManager::extraAudioInputsReaction(const ExtraAudioInputList& old) {
  QMap<QUuid, std::optional<QString>> oldDevices;
  for (const auto& row : old) oldDevices.insert(row.id, row.deviceID);
  QSet<QString> oldUsed, newUsed;
  for (const auto& row : old) {
    if (row.deviceID) oldUsed.insert(*row.deviceID);
  }
  for (const auto& row : extraAudioInputs_) {
    if (row.deviceID) newUsed.insert(*row.deviceID);
    const auto before = oldDevices.value(row.id, std::nullopt);
    if (row.deviceID && before != row.deviceID) {
      Defaults::standard().set(SettingsKeys::lastUsedAudioDeviceID, *row.deviceID);
    }
  }
  if (oldUsed == newUsed && old.size() == extraAudioInputs_.size()) {
    services_.monitoring->syncRoutingCache(*this);
  } else {
    startMainThreadTask([](ScreenRecorderManager& r) { return r.services_.monitoring->configureExtraPreviews(r); });
  }
}

void ScreenRecorderManager::selectedCameraDeviceIDReaction(const std::optional<QString>&) {
  reconcileScreenRateForCameras();
  startMainThreadTask([](ScreenRecorderManager& r) { return r.services_.monitoring->configureWebcamPreview(r); });
}

void ScreenRecorderManager::extraCamerasReaction(const ExtraCameraList&) {
  reconcileScreenRateForCameras();
  services_.monitoring->scheduleExtraCameraReconcile(*this);
}

void ScreenRecorderManager::showMouseClicksReaction(const bool&) {
  services_.overlays->syncRegionGuide(*this);
  services_.overlays->syncClickHighlight(*this);
  services_.overlays->showMouseClicksChanged(*this);
}

void ScreenRecorderManager::clickRippleColorReaction(const Color&) {
  Defaults::standard().set(SettingsKeys::clickRippleColorHex, clickRippleColor_.toHex());
  services_.overlays->syncRegionGuide(*this);
}

void ScreenRecorderManager::micGainDBReaction(const double&) {
  Defaults::standard().set(SettingsKeys::micGainDB, micGainDB_);
  services_.monitoring->syncRoutingCache(*this);
}

void ScreenRecorderManager::dawGainDBReaction(const double&) {
  Defaults::standard().set(SettingsKeys::dawGainDB, dawGainDB_);
  services_.monitoring->syncRoutingCache(*this);
}

void ScreenRecorderManager::screenFrameRateReaction(const int&) {
  Defaults::standard().set(SettingsKeys::screenFrameRate, screenFrameRate_);
  if (!settingScreenRateAutomatically_ && armedCameraCount() >= 2) {
    // The user chose a rate by hand while the multi-camera rule could act: the
    // choice stands until fewer than two cameras are armed.
    multiCameraScreenRate_ = MultiCameraScreenRate::overridden();
    setMultiCameraScreenRateNote(std::nullopt);
    Defaults::standard().remove(SettingsKeys::screenFrameRateBeforeMultiCamera);
  }
  services_.overlays->syncRegionGuide(*this);
}

void ScreenRecorderManager::systemAudioMonitorUIDReaction(const std::optional<QString>&) {
  storeOptionalString(SettingsKeys::systemAudioMonitorUID, systemAudioMonitorUID_);
}

void ScreenRecorderManager::screenEnabledReaction(const bool&) { services_.overlays->syncRegionGuide(*this); }

void ScreenRecorderManager::screenCaptureModeReaction(const CaptureModeChoice&) {
  Defaults::standard().set(SettingsKeys::screenCaptureMode, CaptureModeChoices::rawValue(screenCaptureMode_));
  if (screenCaptureMode_ != CaptureModeChoice::fullScreen) setRegionGuideVisible(true);
  services_.overlays->syncRegionGuide(*this);
  services_.overlays->syncClickHighlight(*this);
}

void ScreenRecorderManager::regionGuideVisibleReaction(const bool&) { services_.overlays->syncRegionGuide(*this); }

void ScreenRecorderManager::captureRegionReaction(const std::optional<CaptureRegion>&) {
  persistCaptureRegion();
  services_.overlays->syncRegionGuide(*this);
}

void ScreenRecorderManager::aspectPresetReaction(const AspectPreset&) {
  Defaults::standard().set(SettingsKeys::captureAspectPreset, AspectPresets::rawValue(aspectPreset_));
  services_.overlays->aspectPresetChanged(*this);
  services_.overlays->syncRegionGuide(*this);
}

void ScreenRecorderManager::selectedWindowIDReaction(const std::optional<uint32_t>&) {
  if (selectedWindowID_) Defaults::standard().set(SettingsKeys::selectedWindowID, int64_t(*selectedWindowID_));
  services_.overlays->syncRegionGuide(*this);
}

void ScreenRecorderManager::selectedDisplayIDReaction(const std::optional<uint32_t>&) {
  // An emptied choice is not written: the stored display stays for next time.
  if (selectedDisplayID_) Defaults::standard().set(SettingsKeys::selectedDisplayID, int64_t(*selectedDisplayID_));
  if (captureRegion_ && (!selectedDisplayID_ || captureRegion_->displayID != *selectedDisplayID_)) {
    // Its reaction removes the stored area.
    setCaptureRegion(std::nullopt);
  }
  services_.overlays->syncRegionGuide(*this);
}

void ScreenRecorderManager::webcamPreviewSizeReaction(const WebcamPreviewSize&) {
  Defaults::standard().set(SettingsKeys::webcamPreviewSize, WebcamPreviewSizes::rawValue(webcamPreviewSize_));
  if (auto frame = services_.monitoring->floatingPreviewWindowFrame(*this)) {
    services_.monitoring->setFloatingPreviewWindowFrame(*this, floatingPreviewFrame(*frame, webcamPreviewSize_));
    services_.monitoring->refreshFloatingPreviewContent(*this);
  }
}

void ScreenRecorderManager::reconcileScreenRateForCameras() {
  if (isRecording_) return;
  if (armedCameraCount() >= 2) {
    if (multiCameraScreenRate_.kind == MultiCameraScreenRate::Kind::idle && screenFrameRate_ > 30) {
      const int old = screenFrameRate_;
      multiCameraScreenRate_ = MultiCameraScreenRate::switched(old);
      Defaults::standard().set(SettingsKeys::screenFrameRateBeforeMultiCamera, old);
      settingScreenRateAutomatically_ = true;
      setScreenFrameRate(30);
      settingScreenRateAutomatically_ = false;
      setMultiCameraScreenRateNote(old);
    }
    return;
  }
  switch (multiCameraScreenRate_.kind) {
    case MultiCameraScreenRate::Kind::idle:
      break;
    case MultiCameraScreenRate::Kind::overridden:
      multiCameraScreenRate_ = MultiCameraScreenRate::idle();
      break;
    case MultiCameraScreenRate::Kind::switched: {
      const int previous = multiCameraScreenRate_.fromRate;
      multiCameraScreenRate_ = MultiCameraScreenRate::idle();
      Defaults::standard().remove(SettingsKeys::screenFrameRateBeforeMultiCamera);
      if (screenFrameRate_ == 30) {
        settingScreenRateAutomatically_ = true;
        setScreenFrameRate(previous);
        settingScreenRateAutomatically_ = false;
      }
      setMultiCameraScreenRateNote(std::nullopt);
      break;
    }
  }
}

}  // namespace trovix
