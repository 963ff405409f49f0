#pragma once
#include <QRectF>
#include <QSizeF>
#include <QString>

#include "Platform/screen/Geometry.h"
#include "ScreenRecorder/core/manager/RecorderValueTypes.h"

namespace trovix {

// The arithmetic of the camera preview windows. Frames are in the bottom-up
// global space (origin at the bottom-left of the primary screen) unless a
// function says otherwise; the windows convert to Qt's top-down space once,
// through toTopDown / toBottomUp.
struct PreviewGeometry {
  static constexpr double kMinimumWidth = 160;
  static constexpr double kMinimumHeight = 90;

  // Height of a preview `width` points wide: width × 9 / 16, halves away
  // from zero.
  static double presetHeight(double width);
  static Size presetSize(WebcamPreviewSize size);

  // The preset nearest to a window `width` points wide; ties go to the smaller
  // preset (300 is small, 440 is medium).
  static WebcamPreviewSize nearestPreviewSize(double width);

  // `frame` brought to the preset's size with its left and top edges kept.
  static Rect resizedKeepingTop(const Rect& frame, WebcamPreviewSize size);

  // Where an extra camera window without a saved frame goes: down the right
  // side of `visibleFrame`, 147 points apart, one slot per rig that exists
  // before it, never below the bottom edge.
  static Point extraCameraStackOrigin(const Rect& visibleFrame, int rigsBefore);

  // The size a user drag may give a window: 16 : 9, at least 160 × 90, led by
  // the dragged width.
  static Size constrainedDragSize(double width);

  // Conversion between the bottom-up space and Qt's top-down one; the primary
  // screen's top-down geometry fixes both origins.
  static QRectF toTopDown(const Rect& bottomUp, const QRectF& primaryScreen);
  static Rect toBottomUp(const QRectF& topDown, const QRectF& primaryScreen);

  // The part of a `view` that shows a `picture`: the whole picture, scaled to
  // fit and centred, bars on the other axis (never cropped or stretched).
  static QRectF letterboxRect(const QSizeF& view, const QSizeF& picture);
};

// Which overlays of a camera preview show, and how opaque the recording
// marker is, for one hover state.
struct PreviewOverlays {
  bool hint = false;
  bool closeButton = false;
  bool sizeButtons = false;
  bool resizeGrip = false;
  bool recordingMarker = false;
  double markerOpacity = 0;

  static PreviewOverlays forState(bool hovering, WebcamPreviewSize currentSize, bool isRecording);
  friend bool operator==(const PreviewOverlays&, const PreviewOverlays&) = default;
};

// Names under which the windows keep their frames with the other settings.
struct PreviewAutosaveNames {
  static QString floatingPreview() { return QStringLiteral("WebcamFloatingPreviewWindow"); }
  static QString extraCamera(const QString& uniqueID) { return QStringLiteral("CameraPreviewWindow-") + uniqueID; }
};

}  // namespace trovix
