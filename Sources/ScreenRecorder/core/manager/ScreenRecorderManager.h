#pragma once
#include <QDateTime>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUuid>
#include <QVector>
#include <cstdint>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <vector>

#include "Platform/capture/CaptureDevice.h"
#include "Platform/capture/CaptureSession.h"
#include "Platform/capture/DeviceNotifications.h"
#include "Platform/capture/Platform.h"
#include "Platform/dispatch/SerialQueue.h"
#include "Platform/system/Log.h"
#include "ScreenRecorder/core/capture/ActivityStamp.h"
#include "ScreenRecorder/core/capture/CameraWriteQueue.h"
#include "ScreenRecorder/core/capture/DeliveredFrameSize.h"
#include "ScreenRecorder/core/capture/DropCounter.h"
#include "ScreenRecorder/core/capture/DropTimeline.h"
#include "ScreenRecorder/core/capture/ExtraCameraTap.h"
#include "ScreenRecorder/core/capture/FrameSink.h"
#include "ScreenRecorder/core/capture/LastFrameTime.h"
#include "ScreenRecorder/core/capture/LevelsModel.h"
#include "ScreenRecorder/core/capture/PictureWatch.h"
#include "ScreenRecorder/core/capture/ScreenBeat.h"
#include "ScreenRecorder/core/capture/Sink.h"
#include "ScreenRecorder/core/manager/RecorderValueTypes.h"
#include "ScreenRecorder/core/naming/OutputFolder.h"
#include "ScreenRecorder/core/naming/TakeFileNames.h"
#include "ScreenRecorder/core/naming/TakeFilePlan.h"
#include "ScreenRecorder/core/services/RecorderServices.h"
#include "ScreenRecorder/main_window/Color.h"
#include "ScreenRecorder/overlays/AspectPreset.h"
#include "ScreenRecorder/overlays/CaptureModeChoice.h"
#include "ScreenRecorder/overlays/CaptureRegion.h"

namespace trovix {

class AudioDeviceListWatcher;
class DeviceSampleRateWatcher;
class SystemOutputClockWatcher;
class RecorderTake;

using CaptureDeviceList = std::vector<std::shared_ptr<CaptureDevice>>;
using CaptureSessionRef = std::shared_ptr<CaptureSession>;
using ChannelCounts = QMap<QString, int>;
using ExtraAudioInputList = QVector<ExtraAudioInputConfig>;
using ExtraCameraList = QVector<ExtraCameraConfig>;
using UuidSet = QSet<QUuid>;
using CaptureDisplayList = QVector<CaptureDisplay>;
using CameraResolutionMap = QMap<QString, CameraResolution>;

// The recorder: the one object whose published properties are the user
// interface's whole view of the system. Lives on the main thread; every
// property is read and assigned there. A setter stores the value, emits the
// property's change signal and then runs the property's reaction (on every
// assignment, or only when the value changed). Stored settings are read once
// when the recorder is made, without reactions, and written back by the
// reactions.
class ScreenRecorderManager : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool isRecording READ isRecording WRITE setIsRecording NOTIFY isRecordingChanged)
  Q_PROPERTY(bool isBusy READ isBusy WRITE setIsBusy NOTIFY isBusyChanged)
  Q_PROPERTY(std::optional<QDateTime> recordingStartDate READ recordingStartDate WRITE setRecordingStartDate NOTIFY recordingStartDateChanged)
  Q_PROPERTY(QString statusMessage READ statusMessage WRITE setStatusMessage NOTIFY statusMessageChanged)
  Q_PROPERTY(std::optional<QString> lastError READ lastError WRITE setLastError NOTIFY lastErrorChanged)
  Q_PROPERTY(std::optional<QString> pendingCrashReport READ pendingCrashReport WRITE setPendingCrashReport NOTIFY pendingCrashReportChanged)
  Q_PROPERTY(CaptureDeviceList availableAudioInputDevices READ availableAudioInputDevices WRITE setAvailableAudioInputDevices NOTIFY availableAudioInputDevicesChanged)
  Q_PROPERTY(ChannelCounts audioDeviceChannelCounts READ audioDeviceChannelCounts WRITE setAudioDeviceChannelCounts NOTIFY audioDeviceChannelCountsChanged)
  Q_PROPERTY(std::optional<QString> selectedMicDeviceID READ selectedMicDeviceID WRITE setSelectedMicDeviceID NOTIFY selectedMicDeviceIDChanged)
  Q_PROPERTY(int selectedMicChannelIndex READ selectedMicChannelIndex WRITE setSelectedMicChannelIndex NOTIFY selectedMicChannelIndexChanged)
  Q_PROPERTY(QString micTrackName READ micTrackName WRITE setMicTrackName NOTIFY micTrackNameChanged)
  Q_PROPERTY(std::optional<QString> selectedDawDeviceID READ selectedDawDeviceID WRITE setSelectedDawDeviceID NOTIFY selectedDawDeviceIDChanged)
  Q_PROPERTY(bool lowLatencyMonitoring READ lowLatencyMonitoring WRITE setLowLatencyMonitoring NOTIFY lowLatencyMonitoringChanged)
  Q_PROPERTY(bool captureSystemAudioForDaw READ captureSystemAudioForDaw WRITE setCaptureSystemAudioForDaw NOTIFY captureSystemAudioForDawChanged)
  Q_PROPERTY(bool isHoldingAudioRouting READ isHoldingAudioRouting WRITE setIsHoldingAudioRouting NOTIFY isHoldingAudioRoutingChanged)
  Q_PROPERTY(ExtraAudioInputList extraAudioInputs READ extraAudioInputs WRITE setExtraAudioInputs NOTIFY extraAudioInputsChanged)
  Q_PROPERTY(CaptureDeviceList availableCameraDevices READ availableCameraDevices WRITE setAvailableCameraDevices NOTIFY availableCameraDevicesChanged)
  Q_PROPERTY(std::optional<QString> selectedCameraDeviceID READ selectedCameraDeviceID WRITE setSelectedCameraDeviceID NOTIFY selectedCameraDeviceIDChanged)
  Q_PROPERTY(CaptureSessionRef webcamPreviewSession READ webcamPreviewSession WRITE setWebcamPreviewSession NOTIFY webcamPreviewSessionChanged)
  Q_PROPERTY(ExtraCameraList extraCameras READ extraCameras WRITE setExtraCameras NOTIFY extraCamerasChanged)
  Q_PROPERTY(UuidSet hiddenExtraCameraPreviews READ hiddenExtraCameraPreviews WRITE setHiddenExtraCameraPreviews NOTIFY hiddenExtraCameraPreviewsChanged)
  Q_PROPERTY(bool showMouseClicks READ showMouseClicks WRITE setShowMouseClicks NOTIFY showMouseClicksChanged)
  Q_PROPERTY(Color clickRippleColor READ clickRippleColor WRITE setClickRippleColor NOTIFY clickRippleColorChanged)
  Q_PROPERTY(double micGainDB READ micGainDB WRITE setMicGainDB NOTIFY micGainDBChanged)
  Q_PROPERTY(int screenFrameRate READ screenFrameRate WRITE setScreenFrameRate NOTIFY screenFrameRateChanged)
  Q_PROPERTY(std::optional<QString> systemAudioMonitorUID READ systemAudioMonitorUID WRITE setSystemAudioMonitorUID NOTIFY systemAudioMonitorUIDChanged)
  Q_PROPERTY(bool systemAudioDriverInstalled READ systemAudioDriverInstalled WRITE setSystemAudioDriverInstalled NOTIFY systemAudioDriverInstalledChanged)
  Q_PROPERTY(double dawGainDB READ dawGainDB WRITE setDawGainDB NOTIFY dawGainDBChanged)
  Q_PROPERTY(bool screenEnabled READ screenEnabled WRITE setScreenEnabled NOTIFY screenEnabledChanged)
  Q_PROPERTY(CaptureDisplayList availableDisplays READ availableDisplays WRITE setAvailableDisplays NOTIFY availableDisplaysChanged)
  Q_PROPERTY(CaptureModeChoice screenCaptureMode READ screenCaptureMode WRITE setScreenCaptureMode NOTIFY screenCaptureModeChanged)
  Q_PROPERTY(std::optional<CaptureRegion> captureRegion READ captureRegion WRITE setCaptureRegion NOTIFY captureRegionChanged)
  Q_PROPERTY(bool regionGuideVisible READ regionGuideVisible WRITE setRegionGuideVisible NOTIFY regionGuideVisibleChanged)
  Q_PROPERTY(AspectPreset aspectPreset READ aspectPreset WRITE setAspectPreset NOTIFY aspectPresetChanged)
  Q_PROPERTY(std::optional<uint32_t> selectedWindowID READ selectedWindowID WRITE setSelectedWindowID NOTIFY selectedWindowIDChanged)
  Q_PROPERTY(std::optional<QString> selectedWindowTitle READ selectedWindowTitle WRITE setSelectedWindowTitle NOTIFY selectedWindowTitleChanged)
  Q_PROPERTY(std::optional<uint32_t> selectedDisplayID READ selectedDisplayID WRITE setSelectedDisplayID NOTIFY selectedDisplayIDChanged)
  Q_PROPERTY(std::optional<SystemOutputStatus> systemOutputStatus READ systemOutputStatus WRITE setSystemOutputStatus NOTIFY systemOutputStatusChanged)
  Q_PROPERTY(int markerCount READ markerCount WRITE setMarkerCount NOTIFY markerCountChanged)
  Q_PROPERTY(bool markerJustAdded READ markerJustAdded WRITE setMarkerJustAdded NOTIFY markerJustAddedChanged)
  Q_PROPERTY(bool activeMicTrack READ activeMicTrack WRITE setActiveMicTrack NOTIFY activeMicTrackChanged)
  Q_PROPERTY(bool activeDawTrack READ activeDawTrack WRITE setActiveDawTrack NOTIFY activeDawTrackChanged)
  Q_PROPERTY(bool activeWebcamTrack READ activeWebcamTrack WRITE setActiveWebcamTrack NOTIFY activeWebcamTrackChanged)
  Q_PROPERTY(bool webcamPreviewVisible READ webcamPreviewVisible WRITE setWebcamPreviewVisible NOTIFY webcamPreviewVisibleChanged)
  Q_PROPERTY(WebcamPreviewSize webcamPreviewSize READ webcamPreviewSize WRITE setWebcamPreviewSize NOTIFY webcamPreviewSizeChanged)
  Q_PROPERTY(std::optional<int> multiCameraScreenRateNote READ multiCameraScreenRateNote WRITE setMultiCameraScreenRateNote NOTIFY multiCameraScreenRateNoteChanged)
  Q_PROPERTY(CameraResolutionMap cameraResolutions READ cameraResolutions WRITE setCameraResolutions NOTIFY cameraResolutionsChanged)
  Q_PROPERTY(bool crashReportCopied READ crashReportCopied WRITE setCrashReportCopied NOTIFY crashReportCopiedChanged)
  // Whether the system's audio service (the sound server) answers; while it
  // does not there are no audio devices, and the window says why.
  Q_PROPERTY(bool audioServiceRunning READ audioServiceRunning WRITE setAudioServiceRunning NOTIFY audioServiceRunningChanged)

 public:
  // Reads the settings, makes the queues and starts the start-up work (output
  // repair, crash report, displays, devices, watchers). Never waits: slow work
  // finishes later on the main thread.
  explicit ScreenRecorderManager(RecorderServices services = {}, QObject* parent = nullptr);
  ~ScreenRecorderManager() override;

  // Published properties.
  bool isRecording() const { return isRecording_; }
  bool isBusy() const { return isBusy_; }
  const std::optional<QDateTime>& recordingStartDate() const { return recordingStartDate_; }
  const QString& statusMessage() const { return statusMessage_; }
  const std::optional<QString>& lastError() const { return lastError_; }
  const std::optional<QString>& pendingCrashReport() const { return pendingCrashReport_; }
  const CaptureDeviceList& availableAudioInputDevices() const { return availableAudioInputDevices_; }
  const ChannelCounts& audioDeviceChannelCounts() const { return audioDeviceChannelCounts_; }
  const std::optional<QString>& selectedMicDeviceID() const { return selectedMicDeviceID_; }
  int selectedMicChannelIndex() const { return selectedMicChannelIndex_; }
  const QString& micTrackName() const { return micTrackName_; }
  const std::optional<QString>& selectedDawDeviceID() const { return selectedDawDeviceID_; }
  bool lowLatencyMonitoring() const { return lowLatencyMonitoring_; }
  bool captureSystemAudioForDaw() const { return captureSystemAudioForDaw_; }
  bool isHoldingAudioRouting() const { return isHoldingAudioRouting_; }
  const ExtraAudioInputList& extraAudioInputs() const { return extraAudioInputs_; }
  const CaptureDeviceList& availableCameraDevices() const { return availableCameraDevices_; }
  const std::optional<QString>& selectedCameraDeviceID() const { return selectedCameraDeviceID_; }
  const CaptureSessionRef& webcamPreviewSession() const { return webcamPreviewSession_; }
  const ExtraCameraList& extraCameras() const { return extraCameras_; }
  const UuidSet& hiddenExtraCameraPreviews() const { return hiddenExtraCameraPreviews_; }
  bool showMouseClicks() const { return showMouseClicks_; }
  const Color& clickRippleColor() const { return clickRippleColor_; }
  double micGainDB() const { return micGainDB_; }
  int screenFrameRate() const { return screenFrameRate_; }
  const std::optional<QString>& systemAudioMonitorUID() const { return systemAudioMonitorUID_; }
  bool systemAudioDriverInstalled() const { return systemAudioDriverInstalled_; }
  double dawGainDB() const { return dawGainDB_; }
  bool screenEnabled() const { return screenEnabled_; }
  const CaptureDisplayList& availableDisplays() const { return availableDisplays_; }
  CaptureModeChoice screenCaptureMode() const { return screenCaptureMode_; }
  const std::optional<CaptureRegion>& captureRegion() const { return captureRegion_; }
  bool regionGuideVisible() const { return regionGuideVisible_; }
  AspectPreset aspectPreset() const { return aspectPreset_; }
  const std::optional<uint32_t>& selectedWindowID() const { return selectedWindowID_; }
  const std::optional<QString>& selectedWindowTitle() const { return selectedWindowTitle_; }
  const std::optional<uint32_t>& selectedDisplayID() const { return selectedDisplayID_; }
  const std::optional<SystemOutputStatus>& systemOutputStatus() const { return systemOutputStatus_; }
  int markerCount() const { return markerCount_; }
  bool markerJustAdded() const { return markerJustAdded_; }
  bool activeMicTrack() const { return activeMicTrack_; }
  bool activeDawTrack() const { return activeDawTrack_; }
  bool activeWebcamTrack() const { return activeWebcamTrack_; }
  bool webcamPreviewVisible() const { return webcamPreviewVisible_; }
  WebcamPreviewSize webcamPreviewSize() const { return webcamPreviewSize_; }
  const std::optional<int>& multiCameraScreenRateNote() const { return multiCameraScreenRateNote_; }
  const CameraResolutionMap& cameraResolutions() const { return cameraResolutions_; }
  bool crashReportCopied() const { return crashReportCopied_; }
  bool audioServiceRunning() const { return audioServiceRunning_; }

  void setIsRecording(bool value);
  void setIsBusy(bool value);
  void setRecordingStartDate(const std::optional<QDateTime>& value);
  void setStatusMessage(const QString& value);
  void setLastError(const std::optional<QString>& value);
  void setPendingCrashReport(const std::optional<QString>& value);
  void setAvailableAudioInputDevices(const CaptureDeviceList& value);
  void setAudioDeviceChannelCounts(const ChannelCounts& value);
  void setSelectedMicDeviceID(const std::optional<QString>& value);
  void setSelectedMicChannelIndex(int value);
  void setMicTrackName(const QString& value);
  void setSelectedDawDeviceID(const std::optional<QString>& value);
  void setLowLatencyMonitoring(bool value);
  void setCaptureSystemAudioForDaw(bool value);
  void setIsHoldingAudioRouting(bool value);
  void setExtraAudioInputs(const ExtraAudioInputList& value);
  void setAvailableCameraDevices(const CaptureDeviceList& value);
  void setSelectedCameraDeviceID(const std::optional<QString>& value);
  void setWebcamPreviewSession(const CaptureSessionRef& value);
  void setExtraCameras(const ExtraCameraList& value);
  void setHiddenExtraCameraPreviews(const UuidSet& value);
  void setShowMouseClicks(bool value);
  void setClickRippleColor(const Color& value);
  void setMicGainDB(double value);
  void setScreenFrameRate(int value);
  void setSystemAudioMonitorUID(const std::optional<QString>& value);
  void setSystemAudioDriverInstalled(bool value);
  void setDawGainDB(double value);
  void setScreenEnabled(bool value);
  void setAvailableDisplays(const CaptureDisplayList& value);
  void setScreenCaptureMode(CaptureModeChoice value);
  void setCaptureRegion(const std::optional<CaptureRegion>& value);
  void setRegionGuideVisible(bool value);
  void setAspectPreset(AspectPreset value);
  void setSelectedWindowID(const std::optional<uint32_t>& value);
  void setSelectedWindowTitle(const std::optional<QString>& value);
  void setSelectedDisplayID(const std::optional<uint32_t>& value);
  void setSystemOutputStatus(const std::optional<SystemOutputStatus>& value);
  void setMarkerCount(int value);
  void setMarkerJustAdded(bool value);
  void setActiveMicTrack(bool value);
  void setActiveDawTrack(bool value);
  void setActiveWebcamTrack(bool value);
  void setWebcamPreviewVisible(bool value);
  void setWebcamPreviewSize(WebcamPreviewSize value);
  void setMultiCameraScreenRateNote(const std::optional<int>& value);
  void setCameraResolutions(const CameraResolutionMap& value);
  void setCrashReportCopied(bool value);
  void setAudioServiceRunning(bool value);

  // Derived values, computed on every read.
  int armedTrackCount() const;
  int armedCameraCount() const;
  std::optional<CaptureDisplay> effectiveDisplay() const;
  CaptureModeChoice effectiveCaptureMode() const;
  QString captureAreaLabel() const;
  // The bug-report text: the pending crash report (when there is one), then the
  // setup and diagnostics text.
  QString crashReportForSharing() const;

  // The output size actually recorded for a capture of (width, height) pixels:
  // above 4096 × 2304 pixels it is scaled down to fit, keeping even sides,
  // unless "screenCaptureNativeResolution" is set.
  static std::pair<int, int> cappedCaptureSize(int width, int height);
  // The floating preview's frame (bottom-up points) at another size: same left
  // and top edges, width 240/360/520, height width × 9 / 16 rounded.
  static Rect floatingPreviewFrame(const Rect& current, WebcamPreviewSize size);

  // Audio inputs and device identity.
  void refreshAudioDevices();
  DeviceIdentity currentDeviceIdentity() const;
  const DeviceIdentity& knownDeviceIdentity() const { return knownDeviceIdentity_; }
  // A real device change (identity differs): refresh every list, the displays
  // and the driver presence, then the monitoring's own clean-up.
  void handleDeviceInventoryChanged();

  // Cameras, displays and permissions.
  void refreshCameraDevices();
  QCoro::Task<> refreshDisplays();
  bool cameraOffers4K(const QString& deviceID) const;
  CameraResolution cameraResolution(const QString& deviceID) const;
  void setCameraResolution(CameraResolution resolution, const QString& deviceID);
  void showWebcamPreview();
  void showExtraCameraPreview(const QUuid& id);
  QCoro::Task<bool> requestMicPermissionIfNeeded();
  QCoro::Task<bool> requestCameraPermissionIfNeeded();
  bool hasShownInitialRegionGuide() const { return hasShownInitialRegionGuide_; }

  // Computer audio.
  // The companion device as a capture device: only while its driver is known
  // to be present, the listed input with the companion's unique id.
  std::shared_ptr<CaptureDevice> virtualAudioCaptureDevice() const;
  bool usesVirtualAudioDevice() const;
  void refreshDriverPresence();
  // Builds the computer-audio or virtual-input monitor session anew (nothing
  // while a take records).
  QCoro::Task<> rebuildDawPreview();
  void refreshSystemOutputStatus();

  // Capture area. The overlays' work goes through the overlay service.
  void restoreCaptureRegion();
  void persistCaptureRegion();
  void syncRegionGuide() { services_.overlays->syncRegionGuide(*this); }
  std::optional<CaptureRegion> selectedWindowRegion() { return services_.overlays->selectedWindowRegion(*this); }
  void chooseCaptureMode(CaptureModeChoice mode) { services_.overlays->chooseCaptureMode(*this, mode); }
  void beginRegionSelection() { services_.overlays->beginRegionSelection(*this); }
  void beginWindowSelection() { services_.overlays->beginWindowSelection(*this); }

  // The multi-camera screen-rate rule: with two or more armed cameras the
  // screen rate goes down to 30 (the old rate remembered), with fewer it comes
  // back. Never while a take runs.
  void reconcileScreenRateForCameras();
  const MultiCameraScreenRate& multiCameraScreenRate() const { return multiCameraScreenRate_; }
  bool settingScreenRateAutomatically() const { return settingScreenRateAutomatically_; }

  // The colour panel's action: the click ripple takes the chosen colour.
  void clickColourChanged(const QColor& colour) { setClickRippleColor(Color(colour)); }

  // Output folder and file names of a take.
  static QString defaultOutputFolder() { return OutputFolder::defaultOutputFolder(); }
  static QString outputFolder(const QString& storedPath) { return OutputFolder::outputFolder(storedPath); }
  static QString prepareOutputFolder(const QString& storedPath) { return OutputFolder::prepareOutputFolder(storedPath); }
  static QString trackURL(const QString& videoURL, const QString& suffix) {
    return TakeFileNames::trackURL(videoURL, suffix);
  }
  static QString webcamURL(const QString& videoURL) { return TakeFileNames::webcamURL(videoURL); }
  static QString webcamURL(const QString& videoURL, int number) { return TakeFileNames::webcamURL(videoURL, number); }

  // Take file plan.
  QString reserveTrackName(const QString& name) { return filePlan_.reserveTrackName(name); }
  // The same, cut so that the track file beside `videoURL` can be made.
  QString reserveTrackName(const QString& videoURL, const QString& name) {
    return filePlan_.reserveTrackName(name, TakeFileNames::trackNameBytes(videoURL));
  }
  QString planOutput(const QString& path) { return filePlan_.planOutput(path); }
  TakeFilePlan& filePlan() { return filePlan_; }

  // The feedback prompt (held weakly; set by the application).
  void setFeedbackAsk(FeedbackAsk* ask) { feedbackAsk_ = ask; }
  FeedbackAsk* feedbackAsk() const { return feedbackAsk_.data(); }

  RecorderServices& services() { return services_; }
  const std::shared_ptr<PlatformBackends>& platform() const { return platform_; }

  // The six serial queues.
  const std::shared_ptr<SerialQueue>& videoOutputQueue() const { return videoOutputQueue_; }
  const std::shared_ptr<SerialQueue>& sessionControlQueue() const { return sessionControlQueue_; }
  const std::shared_ptr<SerialQueue>& micOutputQueue() const { return micOutputQueue_; }
  const std::shared_ptr<SerialQueue>& dawOutputQueue() const { return dawOutputQueue_; }
  const std::shared_ptr<SerialQueue>& extraInputOutputQueue() const { return extraInputOutputQueue_; }
  const std::shared_ptr<SerialQueue>& webcamOutputQueue() const { return webcamOutputQueue_; }

  // The capture pipeline's lock-guarded objects, made with the recorder. The
  // capture callbacks reach the recorder only through these.
  using FrameSinkRef = std::shared_ptr<FrameSink>;
  using ExtraCameraTapList = std::shared_ptr<const std::vector<std::shared_ptr<ExtraCameraTap>>>;
  Sink<FrameSinkRef>& videoSink() { return videoSink_; }
  Sink<FrameSinkRef>& webcamSink() { return webcamSink_; }
  Sink<ExtraCameraTapList>& extraCameraTaps() { return extraCameraTaps_; }
  DropCounter& videoDrops() { return videoDrops_; }
  DropCounter& webcamDrops() { return webcamDrops_; }
  DropCounter& webcamFrames() { return webcamFrames_; }
  DropTimeline& screenDropTimeline() { return screenDropTimeline_; }
  LastFrameTime& lastScreenFrameTime() { return lastScreenFrameTime_; }
  DeliveredFrameSize& webcamFrameSize() { return webcamFrameSize_; }
  const std::shared_ptr<ScreenBeat>& screenBeat() { return screenBeat_; }
  CameraWriteQueue& webcamWriteQueue() { return webcamWriteQueue_; }
  PictureWatch& webcamPicture() { return webcamPicture_; }
  ActivityStamp& micActivity() { return micActivity_; }
  ActivityStamp& dawActivity() { return dawActivity_; }
  LevelsModel& levels() { return levels_; }

  // The class-level "audio-health" logger.
  static const Log& healthLog();

  // Launch messages of the output repair, each followed by the device's name
  // and ".".
  static constexpr const char* kRepairedOursMessage =
      "Trovix didn't shut down cleanly last time and left your sound going nowhere. Your output is back on ";
  static constexpr const char* kRepairedOtherMessage =
      "Your computer's sound output had been set to Trovix Audio, which is silent unless Trovix is recording. Your "
      "output "
      "is back on ";

 signals:
  void isRecordingChanged();
  void isBusyChanged();
  void recordingStartDateChanged();
  void statusMessageChanged();
  void lastErrorChanged();
  void pendingCrashReportChanged();
  void availableAudioInputDevicesChanged();
  void audioDeviceChannelCountsChanged();
  void selectedMicDeviceIDChanged();
  void selectedMicChannelIndexChanged();
  void micTrackNameChanged();
  void selectedDawDeviceIDChanged();
  void lowLatencyMonitoringChanged();
  void captureSystemAudioForDawChanged();
  void isHoldingAudioRoutingChanged();
  void extraAudioInputsChanged();
  void availableCameraDevicesChanged();
  void selectedCameraDeviceIDChanged();
  void webcamPreviewSessionChanged();
  void extraCamerasChanged();
  void hiddenExtraCameraPreviewsChanged();
  void showMouseClicksChanged();
  void clickRippleColorChanged();
  void micGainDBChanged();
  void screenFrameRateChanged();
  void systemAudioMonitorUIDChanged();
  void systemAudioDriverInstalledChanged();
  void dawGainDBChanged();
  void screenEnabledChanged();
  void availableDisplaysChanged();
  void screenCaptureModeChanged();
  void captureRegionChanged();
  void regionGuideVisibleChanged();
  void aspectPresetChanged();
  void selectedWindowIDChanged();
  void selectedWindowTitleChanged();
  void selectedDisplayIDChanged();
  void systemOutputStatusChanged();
  void markerCountChanged();
  void markerJustAddedChanged();
  void activeMicTrackChanged();
  void activeDawTrackChanged();
  void activeWebcamTrackChanged();
  void webcamPreviewVisibleChanged();
  void webcamPreviewSizeChanged();
  void multiCameraScreenRateNoteChanged();
  void cameraResolutionsChanged();
  void crashReportCopiedChanged();
  void audioServiceRunningChanged();

 private:
  void readStoredSettings();
  void restoreCaptureAreaSettings();
  void startStartupTasks();
  void observeNotifications();
  void showRegionGuideOnFirstLoad();
  void startMainThreadTask(std::function<QCoro::Task<>(ScreenRecorderManager&)> body);
  static int initialScreenFrameRate();

  void isRecordingReaction(const bool& old);
  void selectedMicDeviceIDReaction(const std::optional<QString>& old);
  void selectedMicChannelIndexReaction(const int& old);
  void selectedDawDeviceIDReaction(const std::optional<QString>& old);
  void lowLatencyMonitoringReaction(const bool& old);
  void captureSystemAudioForDawReaction(const bool& old);
  void extraAudioInputsReaction(const ExtraAudioInputList& old);
  void selectedCameraDeviceIDReaction(const std::optional<QString>& old);
  void extraCamerasReaction(const ExtraCameraList& old);
  void showMouseClicksReaction(const bool& old);
  void clickRippleColorReaction(const Color& old);
  void micGainDBReaction(const double& old);
  void screenFrameRateReaction(const int& old);
  void systemAudioMonitorUIDReaction(const std::optional<QString>& old);
  void dawGainDBReaction(const double& old);
  void screenEnabledReaction(const bool& old);
  void screenCaptureModeReaction(const CaptureModeChoice& old);
  void regionGuideVisibleReaction(const bool& old);
  void captureRegionReaction(const std::optional<CaptureRegion>& old);
  void aspectPresetReaction(const AspectPreset& old);
  void selectedWindowIDReaction(const std::optional<uint32_t>& old);
  void selectedDisplayIDReaction(const std::optional<uint32_t>& old);
  void webcamPreviewSizeReaction(const WebcamPreviewSize& old);

  RecorderServices services_;
  // The hardware the recorder was made on, kept for its whole life.
  std::shared_ptr<PlatformBackends> platform_;
  bool reactionsEnabled_ = false;

  bool isRecording_{false};
  bool isBusy_{false};
  std::optional<QDateTime> recordingStartDate_{};
  QString statusMessage_{QStringLiteral("Ready")};
  std::optional<QString> lastError_{};
  std::optional<QString> pendingCrashReport_{};
  CaptureDeviceList availableAudioInputDevices_{};
  ChannelCounts audioDeviceChannelCounts_{};
  std::optional<QString> selectedMicDeviceID_{};
  int selectedMicChannelIndex_{0};
  QString micTrackName_{};
  std::optional<QString> selectedDawDeviceID_{};
  bool lowLatencyMonitoring_{false};
  bool captureSystemAudioForDaw_{false};
  bool isHoldingAudioRouting_{false};
  ExtraAudioInputList extraAudioInputs_{};
  CaptureDeviceList availableCameraDevices_{};
  std::optional<QString> selectedCameraDeviceID_{};
  CaptureSessionRef webcamPreviewSession_{};
  ExtraCameraList extraCameras_{};
  UuidSet hiddenExtraCameraPreviews_{};
  bool showMouseClicks_{false};
  Color clickRippleColor_{Color(QStringLiteral("ffcc00"))};
  double micGainDB_{0};
  int screenFrameRate_{60};
  std::optional<QString> systemAudioMonitorUID_{};
  bool systemAudioDriverInstalled_{false};
  double dawGainDB_{0};
  bool screenEnabled_{true};
  CaptureDisplayList availableDisplays_{};
  CaptureModeChoice screenCaptureMode_{CaptureModeChoice::fullScreen};
  std::optional<CaptureRegion> captureRegion_{};
  bool regionGuideVisible_{false};
  AspectPreset aspectPreset_{AspectPreset::freeform};
  std::optional<uint32_t> selectedWindowID_{};
  std::optional<QString> selectedWindowTitle_{};
  std::optional<uint32_t> selectedDisplayID_{};
  std::optional<SystemOutputStatus> systemOutputStatus_{};
  int markerCount_{0};
  bool markerJustAdded_{false};
  bool activeMicTrack_{false};
  bool activeDawTrack_{false};
  bool activeWebcamTrack_{false};
  bool webcamPreviewVisible_{false};
  WebcamPreviewSize webcamPreviewSize_{WebcamPreviewSize::small};
  std::optional<int> multiCameraScreenRateNote_{};
  CameraResolutionMap cameraResolutions_{};
  bool crashReportCopied_{false};
  bool audioServiceRunning_{true};

  // Not published.
  std::shared_ptr<SerialQueue> videoOutputQueue_;
  std::shared_ptr<SerialQueue> sessionControlQueue_;
  std::shared_ptr<SerialQueue> micOutputQueue_;
  std::shared_ptr<SerialQueue> dawOutputQueue_;
  std::shared_ptr<SerialQueue> extraInputOutputQueue_;
  std::shared_ptr<SerialQueue> webcamOutputQueue_;
  LevelsModel levels_;
  Sink<FrameSinkRef> videoSink_;
  Sink<FrameSinkRef> webcamSink_;
  Sink<ExtraCameraTapList> extraCameraTaps_;
  DropCounter videoDrops_;
  DropCounter webcamDrops_;
  DropCounter webcamFrames_;
  DropTimeline screenDropTimeline_;
  LastFrameTime lastScreenFrameTime_;
  DeliveredFrameSize webcamFrameSize_;
  std::shared_ptr<ScreenBeat> screenBeat_ = ScreenBeat::create();
  CameraWriteQueue webcamWriteQueue_;
  PictureWatch webcamPicture_;
  // Stamped when made, so the health checks see no stall at once.
  ActivityStamp micActivity_;
  ActivityStamp dawActivity_;
  std::unique_ptr<AudioDeviceListWatcher> deviceListWatcher_;
  std::unique_ptr<SystemOutputClockWatcher> outputClockWatcher_;
  std::vector<DeviceNotifications::Token> notificationTokens_;
  DeviceIdentity knownDeviceIdentity_;
  MultiCameraScreenRate multiCameraScreenRate_;
  bool settingScreenRateAutomatically_ = false;
  bool hasShownInitialRegionGuide_ = false;
  TakeFilePlan filePlan_;
  QPointer<FeedbackAsk> feedbackAsk_;

  // ---- Take start, audio callback and audio monitor sessions (core/take) ----
 public:
  // Made on first use; lives as long as the recorder.
  RecorderTake& take();
  // Starts a take writing next to `videoURL` (the screen movie's path); every
  // failure is reported in lastError with the status "Failed to start".
  QCoro::Task<> startRecording(const QString& videoURL);
  // Ends the running take and saves every file (core/stop); ignored while busy
  // or when no take runs.
  QCoro::Task<> stopRecording();
  // Takes the take's writers away from every capture callback and waits until
  // none is inside an append.
  QCoro::Task<> detachSinks();

 private:
  std::shared_ptr<RecorderTake> take_;
};

}  // namespace trovix
