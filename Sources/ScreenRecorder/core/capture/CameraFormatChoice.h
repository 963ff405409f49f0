#pragma once
#include <optional>

#include "Platform/capture/CaptureDevice.h"
#include "Platform/media/MediaTime.h"
#include "Platform/system/Defaults.h"

namespace trovix {

// How the recorder picks a camera format and caps its frame rate. Pure
// functions of the formats and device they are given; any thread.

// The 16:9 format to record: the largest picture up to `maxHeight` (at most
// 2160) and 3840 wide, then the video-range 4:2:0 layout, then the top rate
// closest above the target (the cap when it is 30 or less, else 30).
std::optional<CaptureFormat> bestCameraFormat(const CaptureDevice& device, std::optional<double> cap,
                                              int32_t maxHeight);
std::optional<CaptureFormat> bestCameraFormat(const std::vector<CaptureFormat>& formats, std::optional<double> cap,
                                              int32_t maxHeight);

// The frame duration that keeps `format` at or under `cap` frames per second;
// nothing when the format never runs faster than the cap or cannot meet it.
std::optional<MediaTime> cappedFrameDuration(double cap, const CaptureFormat& format);

// Whether two formats have the same size, pixel layout and top rate (within
// 0.01 fps).
bool sameShape(const CaptureFormat& a, const CaptureFormat& b);

// The setting "webcamMaxFrameRate": absent → 30; a number above 0 → that
// number; anything else (0, negative, not a number) → no cap.
std::optional<double> webcamMaxFrameRate(const Defaults& defaults);

}  // namespace trovix
