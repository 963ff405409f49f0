#include "ScreenRecorder/core/take/TakeCameras.h"

#include "Platform/system/Defaults.h"
#include "ScreenRecorder/core/capture/AssetWriterFrameSink.h"
#include "ScreenRecorder/core/capture/CameraFormatChoice.h"
#include "ScreenRecorder/core/capture/CameraWriteQueue.h"
#include "ScreenRecorder/core/capture/WebcamRecordingWriter.h"
#include "ScreenRecorder/core/manager/ScreenRecorderManager.h"
#include "ScreenRecorder/core/naming/TakeFileNames.h"
#include "ScreenRecorder/core/take/PlatformFailure.h"
#include "ScreenRecorder/core/take/RecorderTake.h"

namespace trovix {

namespace {

// The maker throws the platform's error as it is; the take start reports
// platform errors that come as a PlatformFailure.
WebcamRecordingWriter makeWriter(const CaptureDevice& device, const QString& url, std::optional<FrameSize> size) {
  try {
    return makeWebcamRecordingWriter(device, url, size);
  } catch (const PlatformError& error) {
    throw PlatformFailure(error);
  }
}

}  // namespace

TakeCameras TakeCameras::make(ScreenRecorderManager& r, const QString& videoURL) {
  TakeCameras cams;
  auto& c = r.take().cameras;
  if (c.webcamDevice) {
    const QString url = r.planOutput(ScreenRecorderManager::webcamURL(videoURL));
    auto made = makeWriter(*c.webcamDevice, url, r.webcamFrameSize().size());
    cams.webcamWriter = made.writer;
    cams.webcamInput = made.input;
  }
  QVector<QUuid> rowIDs;
  for (const auto& row : r.extraCameras()) rowIDs.push_back(row.id);
  int p = 0;
  for (const auto& rig : c.extraCameraRigs) {
    const int n = TakeFileNames::extraCameraFileNumber(rowIDs, rig->configID, p++);
    const QString url = r.planOutput(ScreenRecorderManager::webcamURL(videoURL, n));
    auto made = makeWriter(*rig->device, url, rig->tap->frameSize.size());
    ExtraCameraRecording recording;
    recording.tap = rig->tap;
    recording.writer = made.writer;
    recording.input = made.input;
    recording.frames = std::make_shared<AssetWriterFrameSink>(made.input);
    recording.name = rig->device->localizedName();
    recording.deviceID = rig->device->uniqueID();
    recording.label = ExtraCameraRecording::labelFor(n, recording.name);
    cams.extra.push_back(std::move(recording));
  }
  return cams;
}

std::vector<std::shared_ptr<AssetWriter>> TakeCameras::writers() const {
  std::vector<std::shared_ptr<AssetWriter>> all;
  if (webcamWriter) all.push_back(webcamWriter);
  for (const auto& e : extra) all.push_back(e.writer);
  return all;
}

std::vector<std::pair<std::string, std::shared_ptr<AssetWriter>>> TakeCameras::labelledWriters() const {
  std::vector<std::pair<std::string, std::shared_ptr<AssetWriter>>> all;
  if (webcamWriter) all.emplace_back("the webcam recording", webcamWriter);
  for (const auto& e : extra) all.emplace_back(e.label, e.writer);
  return all;
}

void TakeCameras::begin(ScreenRecorderManager& r, const MediaTime& start) const {
  const auto cap = webcamMaxFrameRate(Defaults::standard());
  const auto& c = r.take().cameras;
  r.webcamPicture().begin(start);
  r.webcamWriteQueue().begin(start, CameraWriteQueue::beat(c.webcamDevice.get(), cap));
  for (const auto& e : extra) {
    e.tap->picture.begin(start);
    const CaptureDevice* device = nullptr;
    for (const auto& rig : c.extraCameraRigs) {
      if (rig->tap == e.tap) {
        device = rig->device.get();
        break;
      }
    }
    e.tap->writeQueue.begin(start, CameraWriteQueue::beat(device, cap));
  }
}

void TakeCameras::handOver(ScreenRecorderManager& r) const {
  if (webcamInput) {
    r.webcamSink().put(std::shared_ptr<FrameSink>(std::make_shared<AssetWriterFrameSink>(webcamInput)));
  } else {
    r.webcamSink().clear();
  }
  for (const auto& e : extra) {
    e.tap->frames.reset();
    e.tap->drops.reset();
    e.tap->setInput(e.frames);
  }
}

}  // namespace trovix
