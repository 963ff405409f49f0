#pragma once
#include <memory>
#include <mutex>

#include "Platform/capture/CaptureSession.h"
#include "ScreenRecorder/core/capture/CameraWriteQueue.h"
#include "ScreenRecorder/core/capture/DeliveredFrameSize.h"
#include "ScreenRecorder/core/capture/DropCounter.h"
#include "ScreenRecorder/core/capture/FrameSink.h"
#include "ScreenRecorder/core/capture/PictureWatch.h"
#include "ScreenRecorder/previews/CameraPreviewFeed.h"

namespace trovix {

// The capture-side bundle of one running extra camera: its counters, its
// picture watch, its write queue and the slot that holds its writer input
// while a take records it. Identified by its video output.
class ExtraCameraTap {
 public:
  explicit ExtraCameraTap(std::shared_ptr<VideoDataOutput> output) : output_(std::move(output)) {}

  const std::shared_ptr<VideoDataOutput>& output() const { return output_; }
  DropCounter frames;  // written to the movie in the current take
  DropCounter drops;   // dropped by the write queue in the current take
  DeliveredFrameSize frameSize;
  PictureWatch picture;
  CameraWriteQueue writeQueue;
  // The newest frame for the camera's preview window.
  const std::shared_ptr<CameraPreviewFeed> preview = std::make_shared<CameraPreviewFeed>();

  // The movie's input while a take records this camera; empty otherwise.
  void setInput(std::shared_ptr<FrameSink> input) {
    std::shared_ptr<FrameSink> previous;
    std::lock_guard lock(lock_);
    previous = std::exchange(storage_, std::move(input));
  }
  std::shared_ptr<FrameSink> input() const {
    std::lock_guard lock(lock_);
    return storage_;
  }

  // The capture callback's extra-camera branch for one frame.
  void deliver(const Ref<SampleBuffer>& frame);

 private:
  std::shared_ptr<VideoDataOutput> output_;
  mutable std::mutex lock_;
  std::shared_ptr<FrameSink> storage_;
};

// The camera branch of the capture callback, shared by the main webcam (the
// recorder's own cells) and the extra cameras (their tap's): remember the
// delivered size; while a writer input is set, submit the frame, count what
// was written and dropped, and show it to the picture watch. `input` is what
// the camera's slot held when the caller read it.
void deliverCameraFrame(const Ref<SampleBuffer>& frame, DeliveredFrameSize& frameSize,
                        const std::shared_ptr<FrameSink>& input, CameraWriteQueue& queue, DropCounter& frames,
                        DropCounter& drops, PictureWatch& picture);

}  // namespace trovix
