#pragma once
#include <QColor>
#include <QRectF>
#include <QString>
#include <cstdint>
#include <vector>

#include "ScreenRecorder/overlays/AspectPreset.h"
#include "ScreenRecorder/overlays/CaptureModeChoice.h"

namespace trovix {

// What the control bar shows. Each overlay keeps its own copy, pushed by the
// recorder.
struct BarState {
  CaptureModeChoice mode = CaptureModeChoice::region;
  AspectPreset aspect = AspectPreset::freeform;
  int frameRate = 60;
  std::vector<int> frameRateOptions{24, 30, 60};
  bool clicksOn = false;
  // Click highlighting can be offered (not in window mode).
  bool clicksAvailable = true;
  QColor clickColour = Qt::white;
  // A take runs: the bar shrinks to the swatch and "Done".
  bool isRecording = false;

  friend bool operator==(const BarState&, const BarState&) = default;
};

// What a bar button does.
struct BarAction {
  enum class Kind { mode, aspectMenu, frameRateMenu, clicks, clickColour, done };
  Kind kind = Kind::done;
  CaptureModeChoice mode = CaptureModeChoice::fullScreen;  // only for Kind::mode

  static BarAction modeButton(CaptureModeChoice m) { return {Kind::mode, m}; }
  static BarAction of(Kind k) { return {k, CaptureModeChoice::fullScreen}; }
  friend bool operator==(const BarAction& a, const BarAction& b) {
    return a.kind == b.kind && (a.kind != Kind::mode || a.mode == b.mode);
  }
};

// Which pop-up menu of the bar is open.
enum class BarMenuKind { aspect, frameRate };

// A bar button and where it lies (view coordinates: points, y upward).
struct BarButton {
  BarAction action;
  QRectF rect;
};

// One row of an open bar menu.
struct BarMenuRow {
  int index = 0;
  QString title;
  QRectF rect;
  bool isOn = false;
};

}  // namespace trovix
