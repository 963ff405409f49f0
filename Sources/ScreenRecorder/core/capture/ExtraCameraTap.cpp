#include "ScreenRecorder/core/capture/ExtraCameraTap.h"

namespace trovix {

void deliverCameraFrame(const Ref<SampleBuffer>& frame, DeliveredFrameSize& frameSize,
                        const std::shared_ptr<FrameSink>& input, CameraWriteQueue& queue, DropCounter& frames,
                        DropCounter& drops, PictureWatch& picture) {
  if (!frame || !frame->pixelBuffer) return;  // not a picture (an audio buffer gone astray)
  frameSize.store(frame->pixelBuffer->width(), frame->pixelBuffer->height());
  if (!input) return;  // previews only
  const auto result = queue.submit(frame, *input);
  if (result.written > 0) frames.add(result.written);
  if (result.dropped > 0) drops.add(result.dropped);
  picture.record(*frame);
}

void ExtraCameraTap::deliver(const Ref<SampleBuffer>& frame) {
  preview->offer(frame);
  deliverCameraFrame(frame, frameSize, input(), writeQueue, frames, drops, picture);
}

}  // namespace trovix
