#include "ScreenRecorder/timeline/Media.h"

#include <cmath>

namespace trovix::timeline {

Rate Media::pictureRate(double nominalFps, const MediaTime& minFrameDuration) {
  const Rate nearest = Rate::nearest(nominalFps);
  double error = std::abs(nearest.fps() - nominalFps);
  if (nominalFps > 1) error /= nominalFps;
  if (error < 0.002) return nearest;
  if (minFrameDuration.isNumeric()) {
    const double seconds = minFrameDuration.seconds();
    if (seconds > 0) return Rate::nearest(1.0 / seconds);
  }
  return nearest;
}

Media Media::fromProbe(const QString& url, const ProbedMedia& probed) {
  Media m;
  m.url = url;
  m.duration = probed.duration;
  if (!probed.videoTracks.empty()) {
    const ProbedVideoTrack& video = probed.videoTracks.front();
    m.width = video.naturalWidth;
    m.height = video.naturalHeight;
    m.pictureDuration = video.timeRangeStart + video.timeRangeDuration;
    m.rate = pictureRate(video.nominalFrameRate, video.minFrameDuration);
  }
  for (const ProbedAudioTrack& audio : probed.audioTracks) {
    if (audio.channels > 0) {
      if (m.soundTracks.empty() && std::isfinite(audio.sampleRate) && audio.sampleRate > 0) {
        m.sampleRate = int64_t(std::trunc(audio.sampleRate));
      }
      m.soundTracks.push_back(audio.channels);
    } else {
      // An unreadable format counts as one channel and leaves the rate alone.
      m.soundTracks.push_back(1);
    }
  }
  return m;
}

}  // namespace trovix::timeline
