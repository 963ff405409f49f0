#pragma once
#include <memory>

#include "Platform/capture/CaptureSession.h"
#include "ScreenRecorder/core/capture/ActivityStamp.h"
#include "ScreenRecorder/core/capture/CameraWriteQueue.h"
#include "ScreenRecorder/core/capture/DeliveredFrameSize.h"
#include "ScreenRecorder/core/capture/DropCounter.h"
#include "ScreenRecorder/core/capture/ExtraCameraTap.h"
#include "ScreenRecorder/core/capture/FrameSink.h"
#include "ScreenRecorder/core/capture/LevelsModel.h"
#include "ScreenRecorder/core/capture/PictureWatch.h"
#include "ScreenRecorder/core/capture/Sink.h"
#include "ScreenRecorder/core/take/AudioRoutingCache.h"
#include "ScreenRecorder/core/take/AudioTrack.h"
#include "ScreenRecorder/previews/CameraPreviewFeed.h"

namespace trovix {

// The lock-guarded objects through which the capture callback meets the
// recorder. Every member outlives the callback object.
struct CaptureCallbackCells {
  AudioRoutingCache& routing;
  Sink<std::shared_ptr<AudioTrack>>& micSink;
  Sink<std::shared_ptr<AudioTrack>>& dawSink;
  Sink<ExtraInputGroupList>& extraSink;
  ActivityStamp& micActivity;
  ActivityStamp& dawActivity;
  LevelsModel& levels;
  // The main webcam: its own output (the only video output that reaches the
  // webcam branch), writer input and cells.
  Sink<std::shared_ptr<VideoDataOutput>>& webcamOutput;
  Sink<std::shared_ptr<FrameSink>>& webcamSink;
  Sink<std::shared_ptr<const std::vector<std::shared_ptr<ExtraCameraTap>>>>& extraCameraTaps;
  DeliveredFrameSize& webcamFrameSize;
  CameraWriteQueue& webcamWriteQueue;
  DropCounter& webcamFrames;
  DropCounter& webcamDrops;
  PictureWatch& webcamPicture;
  // The main webcam's frames for its floating preview (none: no preview).
  CameraPreviewFeed* webcamPreview = nullptr;
};

// The one delegate of every audio and camera data output of the recorder: tells
// the sources apart by the delivering output's identity, stamps, extracts,
// gains and meters audio, and writes while a sink holds a writer. Runs on the
// delivering output's queue; never touches published state.
class CaptureCallback {
 public:
  static constexpr double kCeiling = 0.891;   // about -1 dBFS
  static constexpr double kDawTrimDB = -6.0;  // on top of the user's DAW gain
  static constexpr double kSampleRate = 48000;

  explicit CaptureCallback(CaptureCallbackCells cells) : c_(cells) {}

  void captureOutput(CaptureOutput& output, const Ref<SampleBuffer>& buffer);

  // Buffers that came from an output that is neither routed nor a known
  // camera (dropped, not written anywhere).
  int64_t unknownOutputBuffers() const { return unknown_.count(); }

  // A delegate for a data output that forwards here while `self` lives.
  static SampleBufferHandler handler(const std::shared_ptr<CaptureCallback>& self);

 private:
  void micBranch(const AudioRoutingCache::MicRouting& mic, const Ref<SampleBuffer>& buffer);
  void dawBranch(double gainDB, const Ref<SampleBuffer>& buffer);
  void extraBranch(CaptureOutput& output, const AudioRoutingCache::ExtraRouting& entry,
                   const Ref<SampleBuffer>& buffer);

  CaptureCallbackCells c_;
  DropCounter unknown_;
};

}  // namespace trovix
