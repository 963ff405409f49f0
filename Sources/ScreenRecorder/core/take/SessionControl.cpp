#include "ScreenRecorder/core/take/SessionControl.h"

#include <atomic>

#include "Platform/dispatch/QueueTasks.h"
#include "ScreenRecorder/core/manager/ScreenRecorderManager.h"
#include "ScreenRecorder/core/take/RecorderTake.h"

namespace trovix {

void SessionControl::startSession(ScreenRecorderManager& recorder, std::shared_ptr<CaptureSession> session) {
  if (!session) return;
  recorder.sessionControlQueue()->async([session = std::move(session)] { session->startRunning(); });
}

Continuation<void> SessionControl::stopSession(ScreenRecorderManager& recorder, std::shared_ptr<CaptureSession> session) {
  return runOnQueue(*recorder.sessionControlQueue(), [session = std::move(session)] {
    if (session) session->stopRunning();
  });
}

Continuation<void> SessionControl::drain(SerialQueue& queue) { return drainQueue(queue); }

namespace {

std::vector<std::shared_ptr<CaptureSession>> audioMonitorSessions(ScreenRecorderManager& recorder) {
  const AudioMonitorState& m = recorder.take().monitors;
  std::vector<std::shared_ptr<CaptureSession>> sessions;
  if (m.micPreviewSession) sessions.push_back(m.micPreviewSession);
  if (m.dawPreviewSession) sessions.push_back(m.dawPreviewSession);
  for (const auto& preview : m.extraPreviews)
    if (preview.session) sessions.push_back(preview.session);
  return sessions;
}

// The microphone's, the DAW slot's and the extra inputs' output queues, each
// waited for in turn (each wait from a local: see the header).
QCoro::Task<> drainAudioOutputs(ScreenRecorderManager& recorder) {
  auto mic = SessionControl::drain(*recorder.micOutputQueue());
  co_await mic;
  auto daw = SessionControl::drain(*recorder.dawOutputQueue());
  co_await daw;
  auto extra = SessionControl::drain(*recorder.extraInputOutputQueue());
  co_await extra;
}

}  // namespace

QCoro::Task<> SessionControl::releaseHeldAudio(ScreenRecorderManager& recorder) {
  auto released = runOnQueue(*recorder.sessionControlQueue(), [sessions = audioMonitorSessions(recorder)] {
    for (const auto& session : sessions) session->releaseHeldAudio();
  });
  co_await released;
  co_await drainAudioOutputs(recorder);
}

QCoro::Task<> SessionControl::detachSinks(ScreenRecorderManager& recorder) {
  RecorderTake& take = recorder.take();
  recorder.videoSink().clear();
  recorder.webcamSink().clear();
  take.micSink.clear();
  take.dawSink.clear();
  take.extraSink.clear();
  if (auto taps = recorder.extraCameraTaps().read(); taps && *taps) {
    for (const auto& tap : **taps) tap->setInput(nullptr);
  }
  // Each wait from a local (see the header).
  auto video = drain(*recorder.videoOutputQueue());
  co_await video;
  auto webcam = drain(*recorder.webcamOutputQueue());
  co_await webcam;
  // Each running extra camera's own queue, read after the webcam wait so the
  // list is taken as it stands now. Copied: it may change while we wait.
  const auto cameraQueues = take.extraCameraOutputQueues;
  for (const auto& queue : cameraQueues) {
    auto camera = drain(*queue);
    co_await camera;
  }
  co_await drainAudioOutputs(recorder);
}

}  // namespace trovix
