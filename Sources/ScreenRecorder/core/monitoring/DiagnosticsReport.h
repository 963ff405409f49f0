#pragma once
#include <QMap>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

#include "ScreenRecorder/core/capture/DeliveredFrameSize.h"
#include "ScreenRecorder/core/services/ShellService.h"

namespace trovix {

class ScreenRecorderManager;

// The setup and diagnostics text pasted into problem reports: what the
// recorder is set up with and what the last take counted. Read-only.
struct DiagnosticsReport {
  // One open camera as the report describes it.
  struct Camera {
    QString name;
    int64_t width = 0;  // active format
    int64_t height = 0;
    double minFrameDuration = 0;  // seconds; not above 0 when unknown
    double maxFrameDuration = 0;
    std::optional<FrameSize> delivered;  // the last frame's size, when known
    bool chose1080p = false;
  };
  struct ExtraInput {
    QString name;
    std::optional<QString> deviceID;
    int channelIndex = 0;
    double gainDB = 0;
  };
  // Everything the text says, read from the recorder at one moment.
  struct Facts {
    ShellService::AppIdentity app;
    std::optional<QString> outputName;  // with outputRate; none when the output cannot be read
    double outputRate = 0;
    bool screenEnabled = true;
    bool showMouseClicks = false;
    std::optional<QString> lastScreenDropSummary;
    std::optional<Camera> webcam;                // the open main webcam
    std::optional<QString> selectedCameraID;     // the chosen one
    std::optional<QString> selectedCameraName;   // its name in the camera list, when listed
    std::vector<Camera> extraWebcams;            // the running extra cameras
    std::optional<double> cameraCap;             // the frame-rate ceiling; none when lifted
    bool capFromSetting = false;
    int64_t reasserts = 0;                       // the frame-rate guards' put-backs
    std::vector<QString> lastCameraTakeSummary;
    QMap<QString, QString> audioDeviceNames;     // unique id → name, of the listed inputs
    QMap<QString, int> audioDeviceChannelCounts;
    std::optional<QString> micDeviceID;
    int micChannelIndex = 0;
    double micGainDB = 0;
    QString micTrackName;
    bool computerAudio = false;
    bool usesVirtualAudioDevice = false;
    bool driverFound = false;                    // the companion device by its unique id
    double companionRate = 0;                    // when found; 0 when unreadable
    bool companionInDeviceList = false;
    double dawGainDB = 0;
    bool lowLatencyMonitoring = false;
    std::optional<QString> relaySummary;         // the running relay's
    std::optional<QString> lastRelaySummary;     // kept from the last relay
    std::optional<QString> monitorUID;           // the chosen listening device
    std::optional<QString> monitorName;          // when attached: its name, else its id
    std::optional<QString> dawDeviceID;
    std::vector<ExtraInput> extraInputs;
    bool recording = false;
    QString statusMessage;
    std::optional<QString> lastError;
  };

  static QString text(const Facts& facts);
  static Facts gather(const ScreenRecorderManager& recorder);

  // An audio input as the text names it: "off", its name (or its id when not
  // listed), with " (<n>ch)" when its channel count is known.
  static QString describe(const Facts& facts, const std::optional<QString>& deviceID);
  static QString cameraSummary(const Camera& camera);
};

}  // namespace trovix
