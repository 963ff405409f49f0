#pragma once
#include <deque>

#include "Platform/media/SampleBuffer.h"
#include "ScreenRecorder/core/take/AudioTrack.h"

namespace trovix {

// The last few seconds of one source's audio as its track gets it. A take's
// tracks reach the sinks only once every writer has opened, which takes a
// while (files, encoders; longer on a busy machine); the audio from the
// common start to then is handed to a track first, so a live input is in its
// files from the start. Used on the source's capture queue only.
class RecentAudio {
 public:
  static constexpr int64_t kKeepNanos = 3'000'000'000;

  // Hands `buffer` to `track` (none: only kept), after the kept audio that
  // reaches past the track's session start when the track has had nothing
  // yet.
  template <class Track>
  void feed(Track* track, const Ref<SampleBuffer>& buffer) {
    if (track && !track->lastSamplePTS) {
      for (const auto& earlier : kept_) {
        if (!track->sessionStart || earlier->endTime() > *track->sessionStart) track->append(earlier);
      }
    }
    if (track) track->append(buffer);
    kept_.push_back(buffer);
    while (!kept_.empty() && (buffer->presentationTime - kept_.front()->endTime()).nanos() > kKeepNanos)
      kept_.pop_front();
  }
  // True when nothing kept is within the last few seconds before `now`.
  bool staleAt(const MediaTime& now) const {
    return kept_.empty() || (now - kept_.back()->endTime()).nanos() > kKeepNanos;
  }

 private:
  std::deque<Ref<SampleBuffer>> kept_;
};

}  // namespace trovix
