#include "ScreenRecorder/core/take/RecordingCameras.h"

#include "ScreenRecorder/core/manager/ScreenRecorderManager.h"
#include "ScreenRecorder/core/take/RecorderTake.h"

namespace trovix {

std::vector<RecordingCamera> recordingCameras(ScreenRecorderManager& r) {
  std::vector<RecordingCamera> list;
  auto& take = r.take();
  if (r.activeWebcamTrack() && take.cameras.webcamDevice) {
    const auto& device = *take.cameras.webcamDevice;
    RecordingCamera c;
    c.name = QString::fromStdString(device.localizedName());
    c.label = "webcam (" + c.name + ")";
    c.deviceID = QString::fromStdString(device.uniqueID());
    c.frameSize = &r.webcamFrameSize();
    c.picture = &r.webcamPicture();
    c.frames = &r.webcamFrames();
    c.drops = &r.webcamDrops();
    c.writeQueue = &r.webcamWriteQueue();
    c.writer = take.webcamWriter;
    list.push_back(std::move(c));
  }
  for (const auto& e : take.extraCameraRecordings) {
    RecordingCamera c;
    c.label = QString::fromStdString(e.label);
    c.name = QString::fromStdString(e.name);
    c.deviceID = QString::fromStdString(e.deviceID);
    c.frameSize = &e.tap->frameSize;
    c.picture = &e.tap->picture;
    c.frames = &e.tap->frames;
    c.drops = &e.tap->drops;
    c.writeQueue = &e.tap->writeQueue;
    c.tap = e.tap;
    c.writer = e.writer;
    list.push_back(std::move(c));
  }
  return list;
}

}  // namespace trovix
