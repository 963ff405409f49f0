// The extra cameras: one rig per row that names a present camera, kept in
// line with the rows and the devices by chained reconcile runs.
#include <QHash>
#include <QPointer>
#include <algorithm>

#include "ScreenRecorder/core/capture/RecordingError.h"
#include "ScreenRecorder/core/manager/ScreenRecorderManager.h"
#include "ScreenRecorder/core/monitoring/CameraFormatHold.h"
#include "ScreenRecorder/core/monitoring/CameraMonitorSessions.h"
#include "ScreenRecorder/core/take/PlatformFailure.h"
#include "ScreenRecorder/core/take/RecorderTake.h"
#include "ScreenRecorder/core/take/SessionControl.h"

namespace trovix {

namespace {

using RigList = std::vector<std::shared_ptr<ExtraCameraRig>>;

struct Wanted {
  QUuid id;
  QString deviceID;
};

// Publishes the rigs' taps to the capture callback and their queues to the
// detach step, in the rigs' order.
void publishTaps(ScreenRecorderManager& r, const RigList& rigs) {
  auto& take = r.take();
  if (rigs.empty()) {
    r.extraCameraTaps().clear();
  } else {
    auto taps = std::make_shared<std::vector<std::shared_ptr<ExtraCameraTap>>>();
    for (const auto& rig : rigs) taps->push_back(rig->tap);
    r.extraCameraTaps().put(std::shared_ptr<const std::vector<std::shared_ptr<ExtraCameraTap>>>(std::move(taps)));
  }
  std::vector<std::shared_ptr<SerialQueue>> queues;
  for (const auto& rig : rigs) queues.push_back(rig->queue);
  take.extraCameraOutputQueues = std::move(queues);
}

QCoro::Task<> tearDown(ScreenRecorderManager& r, ExtraCameraRig& rig) {
  rig.capWatcher.reset();
  auto stopped = SessionControl::stopSession(r, rig.session);
  co_await stopped;
  rig.tap->setInput(nullptr);
  auto drained = SessionControl::drain(*rig.queue);
  co_await drained;
  if (rig.window) rig.window->orderOut();
}

// A rig for `device` serving row `id`, appended to the rigs and started; the
// failure's text otherwise (nothing of it remains).
std::optional<QString> buildRig(ScreenRecorderManager& r, const QUuid& id, const std::shared_ptr<CaptureDevice>& device) {
  auto& take = r.take();
  auto& c = take.cameras;
  auto& capture = *r.platform()->capture;
  const std::string name = device->localizedName();
  auto session = capture.makeSession();
  PlatformError error;
  auto input = capture.makeDeviceInput(device, &error);
  if (!input) return QString::fromStdString(error.description);
  if (!session->canAddInput(*input)) {
    return RecordingError::cannotConfigureWriter(name + ": it couldn't be added to a capture session")
        .localizedDescription();
  }
  session->addInput(input);
  auto output = capture.makeVideoDataOutput();
  auto queue = SerialQueue::create(CameraMonitorSessions::extraCameraQueueLabel(device->uniqueID()));
  output->setSampleBufferDelegate(take.delegate(), queue);
  if (!session->canAddOutput(*output)) {
    output->setSampleBufferDelegate({}, nullptr);
    return RecordingError::cannotConfigureWriter(name + "'s video output").localizedDescription();
  }
  session->addOutput(output);
  auto rig = std::make_shared<ExtraCameraRig>();
  rig->configID = id;
  rig->device = device;
  rig->session = session;
  rig->queue = queue;
  rig->tap = std::make_shared<ExtraCameraTap>(output);
  rig->window =
      c.windows->makeExtraCameraWindow(r, QString::fromStdString(device->uniqueID()), int(c.extraCameraRigs.size()));
  c.extraCameraRigs.push_back(rig);
  publishTaps(r, c.extraCameraRigs);
  rig->capWatcher = holdCameraFormat(r, session, device, true);
  if (rig->window) {
    rig->window->setPreviewContent(session);
    // A row whose preview the user hid keeps it hidden when its rig is built
    // anew (its camera changed, or its session had stopped), so the window
    // and the hidden set agree.
    if (!r.hiddenExtraCameraPreviews().contains(id)) rig->window->orderFront();
  }
  return std::nullopt;
}

}  // namespace

void CameraMonitorSessions::scheduleExtraCameraReconcile(ScreenRecorderManager& r) {
  QPointer<ScreenRecorderManager> self(&r);
  r.take().cameras.extraCameraReconcile.enqueue([self]() -> QCoro::Task<> {
    if (self) co_await reconcileExtraCameras(*self);
  });
}

bool CameraMonitorSessions::hasExtraCameraRig(ScreenRecorderManager& r, const QUuid& configID) {
  const auto& rigs = r.take().cameras.extraCameraRigs;
  return std::any_of(rigs.begin(), rigs.end(), [&](const auto& rig) { return rig->configID == configID; });
}

QCoro::Task<> CameraMonitorSessions::reconcileExtraCameras(ScreenRecorderManager& r) {
  // A take start waits for this chain before it reads the rigs; from then on
  // until the take has ended no run changes them.
  auto& c = r.take().cameras;
  if (r.isRecording() || c.camerasInUse) co_return;

  // Sessions started by earlier runs start on the session-control queue: let
  // those starts finish so that a rig just built is not taken for stopped.
  auto started = SessionControl::drain(*r.sessionControlQueue());
  co_await started;

  std::vector<Wanted> wanted;
  for (const auto& row : r.extraCameras()) {
    if (row.deviceID) wanted.push_back({row.id, *row.deviceID});
  }
  const auto fits = [&](const ExtraCameraRig& rig) {
    if (!rig.device->isConnected() || !rig.session->isRunning()) return false;
    const QString uid = QString::fromStdString(rig.device->uniqueID());
    return std::any_of(wanted.begin(), wanted.end(),
                       [&](const Wanted& w) { return w.id == rig.configID && w.deviceID == uid; });
  };

  // Sweep, on a copy: the list itself changes only after every tear-down.
  const RigList current = c.extraCameraRigs;
  RigList survivors;
  for (const auto& rig : current) {
    if (fits(*rig)) {
      survivors.push_back(rig);
      continue;
    }
    co_await tearDown(r, *rig);
  }
  c.extraCameraRigs = survivors;
  publishTaps(r, c.extraCameraRigs);

  std::vector<Wanted> missing;
  for (const auto& w : wanted) {
    if (std::none_of(survivors.begin(), survivors.end(), [&](const auto& rig) { return rig->configID == w.id; })) {
      missing.push_back(w);
    }
  }
  if (!missing.empty()) {
    if (!co_await r.requestCameraPermissionIfNeeded()) {
      r.setLastError(RecordingError::cameraAccessDenied().localizedDescription());
      co_return;
    }
    for (const auto& w : missing) {
      if (r.selectedCameraDeviceID() == w.deviceID) continue;
      const std::string uid = w.deviceID.toStdString();
      if (std::any_of(c.extraCameraRigs.begin(), c.extraCameraRigs.end(),
                      [&](const auto& rig) { return rig->device->uniqueID() == uid; })) {
        continue;
      }
      std::shared_ptr<CaptureDevice> device;
      for (const auto& d : r.availableCameraDevices()) {
        if (d && d->uniqueID() == uid) {
          device = d;
          break;
        }
      }
      if (!device) continue;
      if (auto failure = buildRig(r, w.id, device)) {
        r.setLastError("Couldn't open " + QString::fromStdString(device->localizedName()) + ": " + *failure);
      }
    }
  }

  // Row order; a rig whose row is gone counts as position 0.
  QHash<QUuid, int> position;
  const auto& rows = r.extraCameras();
  for (int i = int(rows.size()) - 1; i >= 0; --i) position.insert(rows[i].id, i);
  std::stable_sort(c.extraCameraRigs.begin(), c.extraCameraRigs.end(), [&](const auto& a, const auto& b) {
    return position.value(a->configID, 0) < position.value(b->configID, 0);
  });
  std::vector<std::shared_ptr<SerialQueue>> queues;
  for (const auto& rig : c.extraCameraRigs) queues.push_back(rig->queue);
  r.take().extraCameraOutputQueues = std::move(queues);

  UuidSet kept;
  for (const auto& id : r.hiddenExtraCameraPreviews()) {
    if (hasExtraCameraRig(r, id)) kept.insert(id);
  }
  if (kept != r.hiddenExtraCameraPreviews()) r.setHiddenExtraCameraPreviews(kept);
}

}  // namespace trovix
