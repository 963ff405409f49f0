#include "ScreenRecorder/timeline/Take.h"

#include <algorithm>
#include <cmath>

namespace trovix::timeline {

Take::Take(TakeFiles f, std::map<QString, Media> m, std::vector<QString> o)
    : files(std::move(f)), media(std::move(m)), order(std::move(o)) {
  if (files.screen) {
    auto it = media.find(*files.screen);
    if (it != media.end() && it->second.rate) screen = it->second;
  }
  for (const QString& url : files.cameras) {
    auto it = media.find(url);
    if (it != media.end() && it->second.rate) cameras.push_back(it->second);
  }
  for (const QString& url : files.sounds) {
    auto it = media.find(url);
    if (it != media.end()) sounds.push_back(it->second);
  }
  if (screen) {
    rate = *screen->rate;
  } else if (!cameras.empty()) {
    rate = *cameras.front().rate;
  } else {
    rate = Rate{30, 1, QStringLiteral("30")};
  }
}

std::vector<Media> Take::pictures() const {
  std::vector<Media> all;
  all.reserve(cameras.size() + 1);
  if (screen) all.push_back(*screen);
  all.insert(all.end(), cameras.begin(), cameras.end());
  return all;
}

int64_t Take::frames(const Media& m) const { return framesAt(m.pictureDuration.value_or(m.duration), rate); }

int64_t Take::framesAt(const MediaTime& t, const Rate& rate) {
  if (!t.isNumeric() || t.timescale <= 0 || rate.den <= 0) return 0;
  // 128-bit intermediates: host-clock timescales times 60000 overflow 64 bits
  // for long takes.
  __extension__ using Wide = __int128;
  const Wide numerator = Wide(t.value) * Wide(rate.num);
  const Wide denominator = Wide(t.timescale) * Wide(rate.den);
  return int64_t(numerator / denominator);
}

int64_t Take::longestFrames() const {
  int64_t longest = 0;
  bool any = false;
  for (const QString& url : order) {
    auto it = media.find(url);
    if (it == media.end()) continue;
    const int64_t f = frames(it->second);
    longest = any ? std::max(longest, f) : f;
    any = true;
  }
  return longest;
}

int64_t Take::markerFrame(double seconds) const {
  int64_t total = longestFrames();
  if (total < 2) total = 1;
  const double f = std::floor(seconds * (double(rate.num) / double(rate.den)));
  if (std::isnan(f) || f <= 0) return 0;
  if (f >= double(total - 1)) return total - 1;
  return int64_t(f);
}

QString Take::soundLabel(const QString& url) const {
  const QString rest = files.nameAfterTake(url);
  if (rest == rest.toLower()) {
    QString name = rest;
    return name.replace(QLatin1Char('-'), QLatin1Char(' '));
  }
  return files.trackName(url);
}

QStringList Take::labels(const Media& m) const {
  const bool isScreen = files.screen && m.url == *files.screen;
  QStringList names;
  if (isScreen && m.soundTracks.size() == sounds.size()) {
    for (const Media& s : sounds) names << soundLabel(s.url);
    return names;
  }
  if (!isScreen && m.soundTracks.size() == 1) {
    names << (files.cameraSound ? soundLabel(*files.cameraSound) : QStringLiteral("mic"));
    return names;
  }
  for (std::size_t k = 0; k < m.soundTracks.size(); ++k) names << QStringLiteral("sound %1").arg(k + 1);
  return names;
}

}  // namespace trovix::timeline
