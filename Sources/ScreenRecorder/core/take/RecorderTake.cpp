#include "ScreenRecorder/core/take/RecorderTake.h"

#include <QThreadPool>

#include "Platform/dispatch/Latch.h"
#include "Platform/dispatch/ThreadHandover.h"
#include "Platform/system/HeapTuning.h"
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
  // The last reference to a finished writer frees its encoders (an H.264
  // encoder's frames and threads), which takes milliseconds: they are let go
  // on a worker thread, never on the main thread.
  struct Held {
    std::shared_ptr<AssetWriter> videoWriter;
    std::shared_ptr<AssetWriterInput> videoInput;
    std::shared_ptr<AudioTrack> micTrack, dawTrack;
    std::vector<std::shared_ptr<ExtraInputDeviceGroup>> extraInputGroups;
    std::shared_ptr<AssetWriter> webcamWriter;
    std::shared_ptr<AssetWriterInput> webcamInput;
    std::vector<ExtraCameraRecording> extraCameraRecordings;
  };
  auto released = std::make_shared<Latch>();
  writersReleased_ = released;
  auto held = std::make_shared<Held>(Held{std::move(videoWriter), std::move(videoInput), std::move(micTrack),
                                          std::move(dawTrack), std::move(extraInputGroups), std::move(webcamWriter),
                                          std::move(webcamInput), std::move(extraCameraRecordings)});
  videoWriter.reset();
  videoInput.reset();
  micTrack.reset();
  dawTrack.reset();
  extraInputGroups.clear();
  webcamWriter.reset();
  webcamInput.reset();
  extraCameraRecordings.clear();
  // The task is made whole before it is handed over (see ThreadHandover.h);
  // the mark lies outside the task, which is not read before it.
  static const char handedOver = 0;
  QRunnable* task = QRunnable::create([held = std::move(held), released]() mutable {
    takeOver(&handedOver);
    held.reset();
    released->open();
  });
  handOver(&handedOver);
  QThreadPool::globalInstance()->start(task);
}

void RecorderTake::giveBackMemory() {
  // After the writers let go last are freed: their encoders' frames are the
  // bulk of it.
  auto released = writersReleased_;
  static const char handedOver = 0;
  QRunnable* task = QRunnable::create([released = std::move(released)] {
    takeOver(&handedOver);
    if (released) released->wait();
    giveBackFreeHeap();
  });
  handOver(&handedOver);
  QThreadPool::globalInstance()->start(task);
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
