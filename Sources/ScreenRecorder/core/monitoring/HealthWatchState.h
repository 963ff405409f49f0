#pragma once
#include <QSet>
#include <QString>
#include <memory>
#include <vector>

#include "Platform/dispatch/SerialQueue.h"
#include "ScreenRecorder/core/monitoring/StoppedTracks.h"
#include "ScreenRecorder/monitoring/FrameLossWindow.h"
#include "ScreenRecorder/monitoring/InputStallWatch.h"
#include "ScreenRecorder/monitoring/RelayStallWatch.h"
#include "ScreenRecorder/monitoring/RepairBudget.h"

namespace trovix {

// What the health watchdog and the device-event handlers remember between
// ticks and events. Main thread only.
struct HealthWatchState {
  // The 2 s watchdog timer on the main thread; lives for the recorder's life.
  std::shared_ptr<QueueTimer> audioHealthTimer;

  // The audio inputs and the relay (kept across takes: only a healthy check
  // clears their warnings).
  InputStallWatch mic;
  InputStallWatch daw;
  RelayStallWatch relay;

  // Per take: cameras already reported (picture check or disconnect), the
  // tracks told stopped, and the frame-loss window with its once-per-take
  // flag.
  QSet<QString> picturesReportedFrozen;
  StoppedTracks stoppedTracks;
  FrameLossWindow frameLoss;
  // The frame-loss check's totals, reused from tick to tick.
  std::vector<FrameLossWindow::Total> frameLossTotals;

  // Cameras whose session failed outside a take: rebuilds since they last
  // delivered ("webcam" for the main webcam, else the extra camera row's id).
  RepairBudget cameraRepairs;

  // A take starts: nothing of the last take's reports is remembered.
  void beginTake() {
    picturesReportedFrozen.clear();
    stoppedTracks.clear();
    frameLoss.reset();
  }
};

}  // namespace trovix
