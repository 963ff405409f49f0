#pragma once
#include <QString>
#include <QStringList>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "ScreenRecorder/timeline/Media.h"
#include "ScreenRecorder/timeline/Rate.h"
#include "ScreenRecorder/timeline/TakeFiles.h"

namespace trovix::timeline {

// One take as the timeline writers see it: which files are pictures and which
// are sounds, and the one frame rate of the whole timeline.
struct Take {
  TakeFiles files;
  std::map<QString, Media> media;  // every file that probed with a positive duration
  std::vector<QString> order;      // the probed files in name order
  std::optional<Media> screen;     // the screen movie when it has a picture
  std::vector<Media> cameras;      // camera movies with a picture, in take order
  std::vector<Media> sounds;       // sound files that probed, in take order
  Rate rate;

  Take(TakeFiles files, std::map<QString, Media> media, std::vector<QString> order);

  // The screen first (when present), then the cameras.
  std::vector<Media> pictures() const;
  // The medium's length in whole frames of the take's rate (picture length
  // when it has a picture, else its duration), rounded toward zero.
  int64_t frames(const Media& m) const;
  // A time in whole frames of a rate, rounded toward zero.
  static int64_t framesAt(const MediaTime& t, const Rate& rate);
  // Names of the audio tracks embedded in a movie, one per sound track.
  QStringList labels(const Media& m) const;
  // The timeline frame of a marker time, within the longest file.
  int64_t markerFrame(double seconds) const;
  // The longest medium of `order`, in frames; 0 when there is none.
  int64_t longestFrames() const;

 private:
  QString soundLabel(const QString& url) const;
};

}  // namespace trovix::timeline
