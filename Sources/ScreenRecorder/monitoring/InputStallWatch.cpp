#include "ScreenRecorder/monitoring/InputStallWatch.h"

#include <cmath>

namespace trovix {

bool InputStallWatch::isStall(double seconds) {
  return std::llround(seconds * 1e6) > std::llround(kStallSeconds * 1e6);
}

InputStallWatch::Decision InputStallWatch::check(const InputReading& reading) {
  if (!reading.hasSession) {
    attempts_ = 0;
    buffersAtRebuild_.reset();
    return {};
  }
  if (!isStall(reading.stallSeconds)) {
    warned_ = false;
    // Short only because a rebuild restarted the clock: still in its grace period.
    if (!buffersAtRebuild_ || reading.buffers > *buffersAtRebuild_) {
      attempts_ = 0;
      buffersAtRebuild_.reset();
    }
    return {};
  }
  if (reading.recording) {
    if (warned_) return {};
    warned_ = true;
    return {Action::warnRecording, 0};
  }
  if (attempts_ >= kMaxRebuilds) return {};
  ++attempts_;
  buffersAtRebuild_ = reading.buffers;
  return {Action::rebuild, attempts_};
}

}  // namespace trovix
