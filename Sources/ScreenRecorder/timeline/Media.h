#pragma once
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

#include "Platform/media/MediaTime.h"
#include "Platform/probe/MediaProbe.h"
#include "ScreenRecorder/timeline/Rate.h"

namespace trovix::timeline {

// What one probed file of a take holds.
struct Media {
  QString url;
  MediaTime duration;                      // the whole file
  std::optional<MediaTime> pictureDuration;  // end of the first video track; none without video
  int64_t width = 0;                       // 0 without video
  int64_t height = 0;
  std::optional<Rate> rate;                // a row of Rate::standard(); none exactly without video
  std::vector<int64_t> soundTracks;        // channel count of each audio track, in track order
  int64_t sampleRate = 48000;              // the first audio track's, truncated

  // Opens and measures the file. Nothing when it can't be read.
  static std::optional<Media> probe(const QString& url, PlatformError* error = nullptr);
  // The measurement from what the platform probe read.
  static Media fromProbe(const QString& url, const ProbedMedia& probed);
  // The frame rate a video track is placed at: its nominal rate when that is
  // within 0.2 % of a table rate, else the rate of its shortest frame.
  static Rate pictureRate(double nominalFps, const MediaTime& minFrameDuration);
};

}  // namespace trovix::timeline
