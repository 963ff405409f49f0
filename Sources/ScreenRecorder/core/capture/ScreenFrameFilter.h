#pragma once
#include "Platform/media/SampleBuffer.h"
#include "ScreenRecorder/core/capture/ScreenBeat.h"
#include "ScreenRecorder/core/capture/Sink.h"

namespace trovix {

// Whether a buffer from the screen stream carries a new, complete picture.
// Idle, blank, suspended, started and stopped frames (and buffers without a
// status) never reach the pacer: a still screen is carried by copies.
inline bool isCompleteScreenFrame(const Ref<SampleBuffer>& buffer) {
  return buffer && buffer->frameStatus && *buffer->frameStatus == ScreenFrameStatus::Complete;
}

// The recorder's screen-stream output on the video queue: complete frames go
// to the pacer while the screen sink holds a writer input. The sink is only a
// gate; the pacer writes to the input it was begun with.
template <class Input>
void deliverScreenFrame(const Ref<SampleBuffer>& buffer, const Sink<Input>& videoSink, ScreenBeat& beat) {
  if (!isCompleteScreenFrame(buffer)) return;
  if (!videoSink.read()) return;
  beat.frame(buffer);
}

}  // namespace trovix
