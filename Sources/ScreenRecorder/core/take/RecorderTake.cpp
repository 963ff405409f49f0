#include "ScreenRecorder/core/take/RecorderTake.h"

#include "ScreenRecorder/core/manager/ScreenRecorderManager.h"

namespace trovix {

RecorderTake::RecorderTake(ScreenRecorderManager& r)
    : callback_(std::make_shared<CaptureCallback>(CaptureCallbackCells{
          routingCache, micSink, dawSink, extraSink, r.micActivity(), r.dawActivity(), r.levels(), webcamDataOutput,
          r.webcamSink(), r.extraCameraTaps(), r.webcamFrameSize(), r.webcamWriteQueue(), r.webcamFrames(),
          r.webcamDrops(), r.webcamPicture(), webcamPreviewFeed.get()})) {}

RecorderTake::~RecorderTake() {
  // No output may call into the callback once the recorder's cells are gone.
  auto unhook = [](const std::shared_ptr<AudioDataOutput>& output) {
    if (output) output->setSampleBufferDelegate({}, nullptr);
  };
  unhook(monitors.micPreviewDataOutput);
  unhook(monitors.dawPreviewDataOutput);
  for (const auto& preview : monitors.extraPreviews) unhook(preview.dataOutput);
}

RecorderTake& ScreenRecorderManager::take() {
  if (!take_) take_ = std::make_shared<RecorderTake>(*this);
  return *take_;
}

void RecorderTake::releaseWriters() {
  videoWriter.reset();
  videoInput.reset();
  micTrack.reset();
  dawTrack.reset();
  extraInputGroups.clear();
  webcamWriter.reset();
  webcamInput.reset();
  extraCameraRecordings.clear();
}

void RecorderTake::returnToIdle(ScreenRecorderManager& r) {
  r.setIsRecording(false);
  outputClockAtRecordingStart.reset();
  recordingWindowSize.reset();
  wasWindowCapture = false;
  r.setRecordingStartDate(std::nullopt);
  r.services().overlays->syncClickHighlight(r);
  releaseWriters();
  r.setActiveMicTrack(false);
  r.setActiveDawTrack(false);
  r.setActiveWebcamTrack(false);
}

}  // namespace trovix
