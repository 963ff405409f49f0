#include "ScreenRecorder/core/capture/DropTimeline.h"

namespace trovix {

void DropTimeline::begin(const MediaTime& start) {
  std::lock_guard lock(lock_);
  start_ = start;
  times_.clear();
  times_.reserve(kCapacity);
}

void DropTimeline::record(const MediaTime& time) {
  std::lock_guard lock(lock_);
  if (!start_.isValid() || !time.isNumeric() || times_.size() >= kCapacity) return;
  if (times_.capacity() < kCapacity) return;  // never grow on the capture path
  times_.push_back((time - start_).seconds());
}

std::vector<double> DropTimeline::take() {
  std::lock_guard lock(lock_);
  std::vector<double> out(times_.begin(), times_.end());
  times_.clear();
  start_ = MediaTime::invalid();
  return out;
}

}  // namespace trovix
