#pragma once
#include <QSet>
#include <QString>
#include <QUuid>
#include <array>
#include <cstdint>
#include <optional>

namespace trovix {

// A display that can be recorded: id, the screen's name, size in pixels
// (points times the screen's backing scale).
struct CaptureDisplay {
  uint32_t id = 0;
  QString name;
  int width = 0;
  int height = 0;
  friend bool operator==(const CaptureDisplay&, const CaptureDisplay&) = default;
};

// The default system output device as the main window shows it.
struct SystemOutputStatus {
  QString deviceName;
  double sampleRate = 0;  // Hz, nominal
  friend bool operator==(const SystemOutputStatus&, const SystemOutputStatus&) = default;
  // A rate in kilohertz: "48 kHz", "44.1 kHz".
  static QString format(double rate);
};

// One extra audio input row. A row without a device records nothing; an empty
// name means the default track name.
struct ExtraAudioInputConfig {
  QUuid id;
  std::optional<QString> deviceID;
  int channelIndex = 0;
  QString name;
  double gainDB = 0;
  friend bool operator==(const ExtraAudioInputConfig&, const ExtraAudioInputConfig&) = default;
  // A row as the main window adds it.
  static ExtraAudioInputConfig newRow() { return {QUuid::createUuid(), std::nullopt, 0, QString(), 0}; }
};

// One extra camera row; equal when id and device are equal.
struct ExtraCameraConfig {
  QUuid id;
  std::optional<QString> deviceID;
  friend bool operator==(const ExtraCameraConfig&, const ExtraCameraConfig&) = default;
};

// Per-camera recording size. Stored as its raw value in "cameraResolutions".
enum class CameraResolution { uhd, hd };

struct CameraResolutions {
  static constexpr std::array<CameraResolution, 2> allCases{CameraResolution::uhd, CameraResolution::hd};
  static QString rawValue(CameraResolution r) {
    return r == CameraResolution::uhd ? QStringLiteral("4K") : QStringLiteral("1080p");
  }
  // Only the two exact strings make a value.
  static std::optional<CameraResolution> fromRawValue(const QString& raw) {
    if (raw == QLatin1String("4K")) return CameraResolution::uhd;
    if (raw == QLatin1String("1080p")) return CameraResolution::hd;
    return std::nullopt;
  }
};

// Size of the floating camera preview. Stored as its raw value under
// "webcamPreviewSize".
enum class WebcamPreviewSize { small, medium, large };

struct WebcamPreviewSizes {
  static constexpr std::array<WebcamPreviewSize, 3> allCases{WebcamPreviewSize::small, WebcamPreviewSize::medium,
                                                             WebcamPreviewSize::large};
  static QString rawValue(WebcamPreviewSize s) {
    switch (s) {
      case WebcamPreviewSize::small: return QStringLiteral("small");
      case WebcamPreviewSize::medium: return QStringLiteral("medium");
      case WebcamPreviewSize::large: return QStringLiteral("large");
    }
    return {};
  }
  static std::optional<WebcamPreviewSize> fromRawValue(const QString& raw) {
    for (auto s : allCases) {
      if (rawValue(s) == raw) return s;
    }
    return std::nullopt;
  }
  // Floating preview width in points.
  static int width(WebcamPreviewSize s) {
    switch (s) {
      case WebcamPreviewSize::small: return 240;
      case WebcamPreviewSize::medium: return 360;
      case WebcamPreviewSize::large: return 520;
    }
    return 240;
  }
};

// State of the multi-camera screen-rate rule.
struct MultiCameraScreenRate {
  enum class Kind { idle, switched, overridden };
  Kind kind = Kind::idle;
  int fromRate = 0;  // switched only: the rate the rule lowered to 30
  static MultiCameraScreenRate idle() { return {}; }
  static MultiCameraScreenRate overridden() { return {Kind::overridden, 0}; }
  static MultiCameraScreenRate switched(int from) { return {Kind::switched, from}; }
  friend bool operator==(const MultiCameraScreenRate& a, const MultiCameraScreenRate& b) {
    return a.kind == b.kind && (a.kind != Kind::switched || a.fromRate == b.fromRate);
  }
};

// The audio inputs' UIDs and the cameras' unique ids at the last inventory
// refresh.
struct DeviceIdentity {
  QSet<QString> audio;
  QSet<QString> camera;
  friend bool operator==(const DeviceIdentity&, const DeviceIdentity&) = default;
};

}  // namespace trovix
