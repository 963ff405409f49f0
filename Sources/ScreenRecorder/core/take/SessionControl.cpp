#include "ScreenRecorder/core/take/SessionControl.h"

#include "Platform/dispatch/QueueTasks.h"
#include "ScreenRecorder/core/manager/ScreenRecorderManager.h"
#include "ScreenRecorder/core/take/RecorderTake.h"

namespace trovix {

void SessionControl::startSession(ScreenRecorderManager& recorder, std::shared_ptr<CaptureSession> session) {
  if (!session) return;
  recorder.sessionControlQueue()->async([session = std::move(session)] { session->startRunning(); });
}

QCoro::Task<> SessionControl::stopSession(ScreenRecorderManager& recorder, std::shared_ptr<CaptureSession> session) {
  auto queue = recorder.sessionControlQueue();
  co_await runOnQueue(*queue, [session = std::move(session)] {
    if (session) session->stopRunning();
  });
}

QCoro::Task<> SessionControl::drain(std::shared_ptr<SerialQueue> queue) {
  if (!queue) co_return;
  co_await drainQueue(*queue);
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
  co_await drain(recorder.videoOutputQueue());
  co_await drain(recorder.webcamOutputQueue());
  // Each running extra camera's own queue, read after the webcam wait so the
  // list is taken as it stands now. Copied: it may change while we wait.
  const auto cameraQueues = take.extraCameraOutputQueues;
  for (const auto& queue : cameraQueues) co_await drain(queue);
  co_await drain(recorder.micOutputQueue());
  co_await drain(recorder.dawOutputQueue());
  co_await drain(recorder.extraInputOutputQueue());
}

}  // namespace trovix
