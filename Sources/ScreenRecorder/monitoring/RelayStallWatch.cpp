#include "ScreenRecorder/monitoring/RelayStallWatch.h"

namespace trovix {

RelayStallWatch::Decision RelayStallWatch::check(const std::optional<RelayIOCounters>& counters, bool recording) {
  if (!counters) {
    sample_.reset();
    stalledChecks_ = 0;
    attempts_ = 0;
    return {};
  }
  const auto previous = sample_;
  sample_ = Sample{counters->source, counters->output};
  if (!previous) return {};

  Decision d;
  d.mismatch = counters->rateMismatch;
  d.sourceAdvanced = counters->source != previous->source;
  d.outputAdvanced = counters->output != previous->output;
  if (!d.mismatch && d.sourceAdvanced && d.outputAdvanced) {
    stalledChecks_ = 0;
    attempts_ = 0;
    warned_ = false;
    return d;
  }
  if (++stalledChecks_ < 2) return d;
  stalledChecks_ = 0;
  d.stalled = true;
  if (recording) {
    if (!warned_) {
      warned_ = true;
      d.action = Action::warnRecording;
    }
    return d;
  }
  if (attempts_ >= kMaxRestarts) return d;
  d.action = Action::restart;
  d.attempt = ++attempts_;
  return d;
}

}  // namespace trovix
