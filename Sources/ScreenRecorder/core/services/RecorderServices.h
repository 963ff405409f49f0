#pragma once
#include <memory>

#include "ScreenRecorder/core/services/CameraWindows.h"
#include "ScreenRecorder/core/services/MonitoringService.h"
#include "ScreenRecorder/core/services/OverlayService.h"
#include "ScreenRecorder/core/services/RoutingService.h"
#include "ScreenRecorder/core/services/ShellService.h"

namespace trovix {

// The neighbouring subsystems the recorder calls. Every slot left empty gets
// the default (no overlays, no monitor sessions, no relay, crash reports from
// the standard folder).
struct RecorderServices {
  std::shared_ptr<OverlayService> overlays;
  std::shared_ptr<MonitoringService> monitoring;
  std::shared_ptr<RoutingService> routing;
  std::shared_ptr<ShellService> shell;
  // The cameras' floating preview windows; empty: none (the recorder only
  // keeps the published visibility).
  std::shared_ptr<CameraWindows> cameraWindows;

  // Fills every empty slot with its default.
  RecorderServices& completed();
};

}  // namespace trovix
