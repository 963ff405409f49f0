// Setters of the published properties: store, notify, then react.
#include <utility>

#include "ScreenRecorder/core/manager/ScreenRecorderManager.h"

namespace trovix {

void ScreenRecorderManager::setIsRecording(bool value) {
  const bool old = std::exchange(isRecording_, value);
  emit isRecordingChanged();
  if (reactionsEnabled_) isRecordingReaction(old);
}

void ScreenRecorderManager::setIsBusy(bool value) {
  isBusy_ = value;
  emit isBusyChanged();
}

void ScreenRecorderManager::setRecordingStartDate(const std::optional<QDateTime>& value) {
  recordingStartDate_ = value;
  emit recordingStartDateChanged();
}

void ScreenRecorderManager::setStatusMessage(const QString& value) {
  statusMessage_ = value;
  emit statusMessageChanged();
}

void ScreenRecorderManager::setLastError(const std::optional<QString>& value) {
  lastError_ = value;
  emit lastErrorChanged();
}

void ScreenRecorderManager::setPendingCrashReport(const std::optional<QString>& value) {
  pendingCrashReport_ = value;
  emit pendingCrashReportChanged();
}

void ScreenRecorderManager::setAvailableAudioInputDevices(const CaptureDeviceList& value) {
  availableAudioInputDevices_ = value;
  emit availableAudioInputDevicesChanged();
}

void ScreenRecorderManager::setAudioDeviceChannelCounts(const ChannelCounts& value) {
  audioDeviceChannelCounts_ = value;
  emit audioDeviceChannelCountsChanged();
}

void ScreenRecorderManager::setSelectedMicDeviceID(const std::optional<QString>& value) {
  if (selectedMicDeviceID_ == value) {
    selectedMicDeviceID_ = value;
    emit selectedMicDeviceIDChanged();
    return;
  }
  const std::optional<QString> old = std::exchange(selectedMicDeviceID_, value);
  emit selectedMicDeviceIDChanged();
  if (reactionsEnabled_) selectedMicDeviceIDReaction(old);
}

void ScreenRecorderManager::setSelectedMicChannelIndex(int value) {
  if (selectedMicChannelIndex_ == value) {
    selectedMicChannelIndex_ = value;
    emit selectedMicChannelIndexChanged();
    return;
  }
  const int old = std::exchange(selectedMicChannelIndex_, value);
  emit selectedMicChannelIndexChanged();
  if (reactionsEnabled_) selectedMicChannelIndexReaction(old);
}

void ScreenRecorderManager::setMicTrackName(const QString& value) {
  micTrackName_ = value;
  emit micTrackNameChanged();
}

void ScreenRecorderManager::setSelectedDawDeviceID(const std::optional<QString>& value) {
  if (selectedDawDeviceID_ == value) {
    selectedDawDeviceID_ = value;
    emit selectedDawDeviceIDChanged();
    return;
  }
  const std::optional<QString> old = std::exchange(selectedDawDeviceID_, value);
  emit selectedDawDeviceIDChanged();
  if (reactionsEnabled_) selectedDawDeviceIDReaction(old);
}

void ScreenRecorderManager::setLowLatencyMonitoring(bool value) {
  if (lowLatencyMonitoring_ == value) {
    lowLatencyMonitoring_ = value;
    emit lowLatencyMonitoringChanged();
    return;
  }
  const bool old = std::exchange(lowLatencyMonitoring_, value);
  emit lowLatencyMonitoringChanged();
  if (reactionsEnabled_) lowLatencyMonitoringReaction(old);
}

void ScreenRecorderManager::setCaptureSystemAudioForDaw(bool value) {
  if (captureSystemAudioForDaw_ == value) {
    captureSystemAudioForDaw_ = value;
    emit captureSystemAudioForDawChanged();
    return;
  }
  const bool old = std::exchange(captureSystemAudioForDaw_, value);
  emit captureSystemAudioForDawChanged();
  if (reactionsEnabled_) captureSystemAudioForDawReaction(old);
}

void ScreenRecorderManager::setIsHoldingAudioRouting(bool value) {
  isHoldingAudioRouting_ = value;
  emit isHoldingAudioRoutingChanged();
}

void ScreenRecorderManager::setExtraAudioInputs(const ExtraAudioInputList& value) {
  const ExtraAudioInputList old = std::exchange(extraAudioInputs_, value);
  emit extraAudioInputsChanged();
  if (reactionsEnabled_) extraAudioInputsReaction(old);
}

void ScreenRecorderManager::setAvailableCameraDevices(const CaptureDeviceList& value) {
  availableCameraDevices_ = value;
  emit availableCameraDevicesChanged();
}

void ScreenRecorderManager::setSelectedCameraDeviceID(const std::optional<QString>& value) {
  if (selectedCameraDeviceID_ == value) {
    selectedCameraDeviceID_ = value;
    emit selectedCameraDeviceIDChanged();
    return;
  }
  const std::optional<QString> old = std::exchange(selectedCameraDeviceID_, value);
  emit selectedCameraDeviceIDChanged();
  if (reactionsEnabled_) selectedCameraDeviceIDReaction(old);
}

void ScreenRecorderManager::setWebcamPreviewSession(const CaptureSessionRef& value) {
  webcamPreviewSession_ = value;
  emit webcamPreviewSessionChanged();
}

void ScreenRecorderManager::setExtraCameras(const ExtraCameraList& value) {
  if (extraCameras_ == value) {
    extraCameras_ = value;
    emit extraCamerasChanged();
    return;
  }
  const ExtraCameraList old = std::exchange(extraCameras_, value);
  emit extraCamerasChanged();
  if (reactionsEnabled_) extraCamerasReaction(old);
}

void ScreenRecorderManager::setHiddenExtraCameraPreviews(const UuidSet& value) {
  hiddenExtraCameraPreviews_ = value;
  emit hiddenExtraCameraPreviewsChanged();
}

void ScreenRecorderManager::setShowMouseClicks(bool value) {
  if (showMouseClicks_ == value) {
    showMouseClicks_ = value;
    emit showMouseClicksChanged();
    return;
  }
  const bool old = std::exchange(showMouseClicks_, value);
  emit showMouseClicksChanged();
  if (reactionsEnabled_) showMouseClicksReaction(old);
}

void ScreenRecorderManager::setClickRippleColor(const Color& value) {
  if (clickRippleColor_ == value) {
    clickRippleColor_ = value;
    emit clickRippleColorChanged();
    return;
  }
  const Color old = std::exchange(clickRippleColor_, value);
  emit clickRippleColorChanged();
  if (reactionsEnabled_) clickRippleColorReaction(old);
}

void ScreenRecorderManager::setMicGainDB(double value) {
  if (micGainDB_ == value) {
    micGainDB_ = value;
    emit micGainDBChanged();
    return;
  }
  const double old = std::exchange(micGainDB_, value);
  emit micGainDBChanged();
  if (reactionsEnabled_) micGainDBReaction(old);
}

void ScreenRecorderManager::setScreenFrameRate(int value) {
  if (screenFrameRate_ == value) {
    screenFrameRate_ = value;
    emit screenFrameRateChanged();
    return;
  }
  const int old = std::exchange(screenFrameRate_, value);
  emit screenFrameRateChanged();
  if (reactionsEnabled_) screenFrameRateReaction(old);
}

void ScreenRecorderManager::setSystemAudioMonitorUID(const std::optional<QString>& value) {
  if (systemAudioMonitorUID_ == value) {
    systemAudioMonitorUID_ = value;
    emit systemAudioMonitorUIDChanged();
    return;
  }
  const std::optional<QString> old = std::exchange(systemAudioMonitorUID_, value);
  emit systemAudioMonitorUIDChanged();
  if (reactionsEnabled_) systemAudioMonitorUIDReaction(old);
}

void ScreenRecorderManager::setAudioServiceRunning(bool value) {
  audioServiceRunning_ = value;
  emit audioServiceRunningChanged();
}

void ScreenRecorderManager::setSystemAudioDriverInstalled(bool value) {
  systemAudioDriverInstalled_ = value;
  emit systemAudioDriverInstalledChanged();
}

void ScreenRecorderManager::setDawGainDB(double value) {
  if (dawGainDB_ == value) {
    dawGainDB_ = value;
    emit dawGainDBChanged();
    return;
  }
  const double old = std::exchange(dawGainDB_, value);
  emit dawGainDBChanged();
  if (reactionsEnabled_) dawGainDBReaction(old);
}

void ScreenRecorderManager::setScreenEnabled(bool value) {
  if (screenEnabled_ == value) {
    screenEnabled_ = value;
    emit screenEnabledChanged();
    return;
  }
  const bool old = std::exchange(screenEnabled_, value);
  emit screenEnabledChanged();
  if (reactionsEnabled_) screenEnabledReaction(old);
}

void ScreenRecorderManager::setAvailableDisplays(const CaptureDisplayList& value) {
  availableDisplays_ = value;
  emit availableDisplaysChanged();
}

void ScreenRecorderManager::setScreenCaptureMode(CaptureModeChoice value) {
  const CaptureModeChoice old = std::exchange(screenCaptureMode_, value);
  emit screenCaptureModeChanged();
  if (reactionsEnabled_) screenCaptureModeReaction(old);
}

void ScreenRecorderManager::setCaptureRegion(const std::optional<CaptureRegion>& value) {
  const auto old = std::exchange(captureRegion_, value);
  emit captureRegionChanged();
  if (reactionsEnabled_) captureRegionReaction(old);
}

void ScreenRecorderManager::setRegionGuideVisible(bool value) {
  const bool old = std::exchange(regionGuideVisible_, value);
  emit regionGuideVisibleChanged();
  if (reactionsEnabled_) regionGuideVisibleReaction(old);
}

void ScreenRecorderManager::setAspectPreset(AspectPreset value) {
  const AspectPreset old = std::exchange(aspectPreset_, value);
  emit aspectPresetChanged();
  if (reactionsEnabled_) aspectPresetReaction(old);
}

void ScreenRecorderManager::setSelectedWindowID(const std::optional<uint32_t>& value) {
  const std::optional<uint32_t> old = std::exchange(selectedWindowID_, value);
  emit selectedWindowIDChanged();
  if (reactionsEnabled_) selectedWindowIDReaction(old);
}

void ScreenRecorderManager::setSelectedWindowTitle(const std::optional<QString>& value) {
  selectedWindowTitle_ = value;
  emit selectedWindowTitleChanged();
}

void ScreenRecorderManager::setSelectedDisplayID(const std::optional<uint32_t>& value) {
  if (selectedDisplayID_ == value) {
    selectedDisplayID_ = value;
    emit selectedDisplayIDChanged();
    return;
  }
  const std::optional<uint32_t> old = std::exchange(selectedDisplayID_, value);
  emit selectedDisplayIDChanged();
  if (reactionsEnabled_) selectedDisplayIDReaction(old);
}

void ScreenRecorderManager::setSystemOutputStatus(const std::optional<SystemOutputStatus>& value) {
  systemOutputStatus_ = value;
  emit systemOutputStatusChanged();
}

void ScreenRecorderManager::setMarkerCount(int value) {
  markerCount_ = value;
  emit markerCountChanged();
}

void ScreenRecorderManager::setMarkerJustAdded(bool value) {
  markerJustAdded_ = value;
  emit markerJustAddedChanged();
}

void ScreenRecorderManager::setActiveMicTrack(bool value) {
  activeMicTrack_ = value;
  emit activeMicTrackChanged();
}

void ScreenRecorderManager::setActiveDawTrack(bool value) {
  activeDawTrack_ = value;
  emit activeDawTrackChanged();
}

void ScreenRecorderManager::setActiveWebcamTrack(bool value) {
  activeWebcamTrack_ = value;
  emit activeWebcamTrackChanged();
}

void ScreenRecorderManager::setWebcamPreviewVisible(bool value) {
  webcamPreviewVisible_ = value;
  emit webcamPreviewVisibleChanged();
}

void ScreenRecorderManager::setWebcamPreviewSize(WebcamPreviewSize value) {
  if (webcamPreviewSize_ == value) {
    webcamPreviewSize_ = value;
    emit webcamPreviewSizeChanged();
    return;
  }
  const WebcamPreviewSize old = std::exchange(webcamPreviewSize_, value);
  emit webcamPreviewSizeChanged();
  if (reactionsEnabled_) webcamPreviewSizeReaction(old);
}

void ScreenRecorderManager::setMultiCameraScreenRateNote(const std::optional<int>& value) {
  multiCameraScreenRateNote_ = value;
  emit multiCameraScreenRateNoteChanged();
}

void ScreenRecorderManager::setCameraResolutions(const CameraResolutionMap& value) {
  cameraResolutions_ = value;
  emit cameraResolutionsChanged();
}

void ScreenRecorderManager::setCrashReportCopied(bool value) {
  crashReportCopied_ = value;
  emit crashReportCopiedChanged();
}

}  // namespace trovix
