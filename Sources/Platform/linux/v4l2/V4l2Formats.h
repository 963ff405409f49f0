#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Platform/capture/CaptureDevice.h"
#include "Platform/linux/v4l2/V4l2DeviceLayer.h"

namespace trovix {

// A frame interval as V4L2 states it: numerator / denominator seconds.
struct V4l2Interval {
  uint32_t numerator = 0;
  uint32_t denominator = 0;
  bool valid() const { return numerator > 0 && denominator > 0; }
  double seconds() const { return valid() ? double(numerator) / double(denominator) : 0; }
  MediaTime duration() const;
  // The interval of a frame duration, reduced (1000/30000 becomes 1/30).
  static std::optional<V4l2Interval> of(MediaTime duration);
  friend bool operator==(const V4l2Interval&, const V4l2Interval&) = default;
};

// One way a camera can run: the capture format the recorder sees, and the
// driver's own pixel format and size behind it.
struct V4l2Mode {
  CaptureFormat format;
  uint32_t fourcc = 0;  // V4L2 pixel format (V4L2_PIX_FMT_*)
};

// What a capture node says about itself.
struct V4l2NodeInfo {
  std::string card;      // the camera's name
  std::string busInfo;   // where it is plugged ("usb-0000:00:14.0-2")
  std::string driver;
  std::vector<V4l2Mode> modes;
};

namespace V4l2Formats {

// The capture-format pixel code of a driver pixel format: NV12 is the
// recorder's '420v'; MJPEG and YUYV keep their own codes ("MJPG", "YUYV").
// 0 for formats this backend cannot convert.
uint32_t captureCodeOf(uint32_t fourcc);

// Reads the capabilities and formats of an open node. nullopt (errno kept)
// when the node is not a video capture device (a metadata node, an output
// device) or cannot be queried.
std::optional<V4l2NodeInfo> probe(V4l2DeviceLayer& layer, int fd);

// "usb-0000:00:14.0-2" and "HD Camera" make "HD Camera@usb-0000:00:14.0-2":
// the same camera on the same port keeps its id across replugs.
std::string uniqueIDOf(const std::string& card, const std::string& busInfo);

}  // namespace V4l2Formats
}  // namespace trovix
