#pragma once
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/capture/CaptureSession.h"
#include "Platform/dispatch/SerialQueue.h"
#include "Platform/media/MediaTime.h"
#include "Platform/screen/Geometry.h"
#include "Platform/screen/Stream.h"
#include "Platform/writer/AssetWriter.h"
#include "ScreenRecorder/audio_routing/SystemOutputClockWatcher.h"
#include "ScreenRecorder/core/capture/Sink.h"
#include "ScreenRecorder/finishing/TakeSnapshot.h"
#include "ScreenRecorder/core/capture/ExtraCameraRecording.h"
#include "ScreenRecorder/core/monitoring/AudioMonitorState.h"
#include "ScreenRecorder/core/monitoring/CameraMonitorState.h"
#include "ScreenRecorder/core/monitoring/HealthWatchState.h"
#include "ScreenRecorder/core/stop/TakeFaultState.h"
#include "ScreenRecorder/core/take/AudioRoutingCache.h"
#include "ScreenRecorder/core/take/AudioTrack.h"
#include "ScreenRecorder/core/take/CaptureCallback.h"

namespace trovix {

class ScreenRecorderManager;
struct Latch;

// The recorder's share for starting takes and feeding them: the audio sinks,
// the routing snapshot, the shared capture callback, the audio monitor
// sessions and the writers of the take being started or recorded. Owned by the
// recorder (one per recorder) and used on the main thread, except the cells the
// capture callback reads.
class RecorderTake {
 public:
  explicit RecorderTake(ScreenRecorderManager& recorder);
  ~RecorderTake();
  RecorderTake(const RecorderTake&) = delete;
  RecorderTake& operator=(const RecorderTake&) = delete;

  // Capture side.
  AudioRoutingCache routingCache;
  Sink<std::shared_ptr<AudioTrack>> micSink;
  Sink<std::shared_ptr<AudioTrack>> dawSink;
  Sink<ExtraInputGroupList> extraSink;
  // The main webcam's video output, set by the webcam monitor session: the
  // only video output the webcam branch writes from.
  Sink<std::shared_ptr<VideoDataOutput>> webcamDataOutput;
  // The main webcam's newest frame for its floating preview.
  const std::shared_ptr<CameraPreviewFeed> webcamPreviewFeed = std::make_shared<CameraPreviewFeed>();
  const std::shared_ptr<CaptureCallback>& callback() const { return callback_; }
  // The delegate to give every audio and camera data output of the recorder.
  SampleBufferHandler delegate() const { return CaptureCallback::handler(callback_); }

  // The serial queue of every running extra camera, in the rigs' order; kept
  // by the extra-camera set-up (main thread).
  std::vector<std::shared_ptr<SerialQueue>> extraCameraOutputQueues;

  // The always-running audio monitor sessions.
  AudioMonitorState monitors;
  // The always-running cameras: the main webcam and the extra camera rigs.
  CameraMonitorState cameras;
  // The health watchdog's and device events' memory.
  HealthWatchState health;
  // The running take's fault watch (disk room, failed writers).
  TakeFaultState faults;

  // The take's writers and fields (main thread).
  std::shared_ptr<AssetWriter> videoWriter;
  std::shared_ptr<AssetWriterInput> videoInput;
  std::shared_ptr<Stream> stream;
  std::optional<MediaTime> recordingCommonStartTime;
  std::optional<QString> takeVideoURL;
  std::optional<SystemOutputClock> outputClockAtRecordingStart;
  bool wasWindowCapture = false;
  std::optional<Size> recordingWindowSize;
  std::shared_ptr<AudioTrack> micTrack;
  std::shared_ptr<AudioTrack> dawTrack;
  std::vector<std::shared_ptr<ExtraInputDeviceGroup>> extraInputGroups;
  // The camera movies: the main webcam's, then one per extra camera in the
  // rigs' order.
  std::shared_ptr<AssetWriter> webcamWriter;
  std::shared_ptr<AssetWriterInput> webcamInput;
  std::vector<ExtraCameraRecording> extraCameraRecordings;
  // Lets go of every writer and track of the take (after a stop or a failed
  // start); the sinks must already be empty. Whatever of them nobody else
  // holds is freed on a worker thread.
  void releaseWriters();
  // Back to idle after a stop or a failed start: recording off, the take's
  // fields cleared, its writers let go, the active-track flags off. The order
  // matters to the observers of isRecording.
  void returnToIdle(ScreenRecorderManager& r);
  // Gives the heap's free memory back to the system (a take leaves hundreds
  // of megabytes free but resident), on a worker thread once the writers let
  // go last are freed. The stop calls it when it is over, so that the
  // allocator's locks it takes never hold up the stop.
  void giveBackMemory();
  // Armed extra inputs left out of the take because their device is no longer
  // offered, for the take's warnings.
  std::vector<UnconnectedInput> extraInputsNotOffered;

  // Left by the last stop for the diagnostics report.
  std::string lastScreenBeatSummary;
  std::vector<std::string> lastCameraTakeSummary;
  std::string lastScreenDropSummary;

 private:
  std::shared_ptr<CaptureCallback> callback_;
  std::shared_ptr<Latch> writersReleased_;  // opened once the last released writers are freed
};

}  // namespace trovix
