#pragma once
#include <QString>
#include <optional>
#include <vector>

#include "ScreenRecorder/timeline/TimelineFile.h"

namespace trovix::timeline::testing {

// A hand-made measurement of a file, as the probe would give it.
struct MediaSpec {
  QString url;
  double seconds = 1;            // duration, at timescale 600
  std::optional<Rate> rate;      // a picture when set
  int64_t width = 1920;
  int64_t height = 1080;
  std::vector<int64_t> soundTracks;
  int64_t sampleRate = 48000;
};

inline Media makeMedia(const MediaSpec& s) {
  Media m;
  m.url = s.url;
  m.duration = MediaTime(int64_t(s.seconds * 600 + 0.5), 600);
  if (s.rate) {
    m.rate = s.rate;
    m.pictureDuration = m.duration;
    m.width = s.width;
    m.height = s.height;
  }
  m.soundTracks = s.soundTracks;
  m.sampleRate = s.sampleRate;
  return m;
}

inline Rate rate30() { return Rate{30, 1, QStringLiteral("30")}; }
inline Rate rate2997() { return Rate{30000, 1001, QStringLiteral("2997")}; }
inline Rate rate25() { return Rate{25, 1, QStringLiteral("25")}; }

// A take built from measurements, in the driver's name order.
inline Take makeTake(TakeFiles files, const std::vector<Media>& media) {
  std::map<QString, Media> byURL;
  for (const Media& m : media) byURL.emplace(m.url, m);
  std::vector<QString> order;
  for (const QString& url : TimelineFile::nameOrder(files)) {
    if (byURL.count(url)) order.push_back(url);
  }
  return Take(std::move(files), std::move(byURL), std::move(order));
}

// Lines of `text` that contain `needle`.
inline QStringList linesContaining(const QString& text, const QString& needle) {
  QStringList found;
  for (const QString& line : text.split(QLatin1Char('\n'))) {
    if (line.contains(needle)) found << line;
  }
  return found;
}

}  // namespace trovix::timeline::testing
