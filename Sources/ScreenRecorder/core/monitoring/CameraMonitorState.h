#pragma once
#include <QUuid>
#include <memory>
#include <vector>

#include "Platform/capture/CaptureDevice.h"
#include "Platform/capture/CaptureSession.h"
#include "Platform/dispatch/SerialQueue.h"
#include "ScreenRecorder/core/capture/ExtraCameraTap.h"
#include "ScreenRecorder/core/capture/FrameRateCapWatcher.h"
#include "ScreenRecorder/core/monitoring/MainThreadChain.h"
#include "ScreenRecorder/core/services/CameraWindows.h"

namespace trovix {

// One running extra camera: its own session, sample queue, capture tap and
// preview window. Everything but the watcher is fixed when the rig is built.
struct ExtraCameraRig {
  QUuid configID;
  std::shared_ptr<CaptureDevice> device;
  std::shared_ptr<CaptureSession> session;
  std::shared_ptr<SerialQueue> queue;  // "com.screenrecorder.extraCamera." + unique id
  std::shared_ptr<ExtraCameraTap> tap;
  std::shared_ptr<CameraWindow> window;
  std::shared_ptr<FrameRateCapWatcher> capWatcher;  // none when no format is held
};

// The cameras that run all the time, with or without a take: the main
// webcam's session and the extra camera rigs. Main thread only.
struct CameraMonitorState {
  // The main webcam: all three set, or none.
  std::shared_ptr<CaptureSession> webcamSession;
  std::shared_ptr<VideoDataOutput> webcamDataOutput;
  std::shared_ptr<CaptureDevice> webcamDevice;
  std::shared_ptr<FrameRateCapWatcher> webcamCapWatcher;

  // The extra cameras, in the order of their rows.
  std::vector<std::shared_ptr<ExtraCameraRig>> extraCameraRigs;

  // Runs of the webcam set-up and of the extra-camera reconcile, each one
  // after another. A take start waits for both before it reads the cameras.
  MainThreadChain webcamConfigure;
  MainThreadChain extraCameraReconcile;
  // Set by a take start from the moment it has read the cameras until it
  // ends: reconcile runs leave the rigs alone meanwhile.
  bool camerasInUse = false;

  // The floating preview windows (none behind the default).
  std::shared_ptr<CameraWindows> windows = std::make_shared<CameraWindows>();
};

}  // namespace trovix
