#include "ScreenRecorder/core/capture/WebcamRecordingWriter.h"

#include <limits>

#include "ScreenRecorder/core/capture/RecordingError.h"

namespace trovix {

WebcamRecordingWriter makeWebcamRecordingWriter(const CaptureDevice& device, const QString& movURL,
                                                std::optional<FrameSize> deliveredSize) {
  int64_t w, h;
  if (deliveredSize) {
    w = deliveredSize->width;
    h = deliveredSize->height;
  } else {
    const CaptureFormat f = device.activeFormat();
    w = f.width;
    h = f.height;
  }
  const std::string size = std::to_string(w) + "\u00D7" + std::to_string(h);
  const std::string detail = "the camera file for " + device.localizedName() + " at " + size;
  // Camera frames are far below this; a size that does not fit the encoder's
  // 32-bit fields is refused rather than wrapped.
  if (w < 1 || h < 1 || w > std::numeric_limits<int32_t>::max() || h > std::numeric_limits<int32_t>::max())
    throw RecordingError::cannotConfigureWriter(detail);

  PlatformError error;
  auto writer = AssetWriter::create(movURL, FileType::QuickTimeMovie, &error);
  if (!writer) throw error;

  VideoOutputSettings s;
  s.codec = VideoCodec::H264;
  s.width = int32_t(w);
  s.height = int32_t(h);
  s.scaling = VideoOutputSettings::Scaling::ResizeAspect;
  s.colorPrimaries = s.transferFunction = s.yCbCrMatrix = ColorStandard::BT709;
  s.averageBitRate = int64_t(double(w) * double(h) * 4.5);
  auto input = AssetWriterInput::makeVideo(s);
  input->expectsMediaDataInRealTime = true;
  if (!writer->canAdd(*input)) throw RecordingError::cannotConfigureWriter(detail);
  writer->add(input);
  return {writer, input};
}

}  // namespace trovix
