#pragma once
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <algorithm>
#include <cstdint>
#include <vector>

#include "support/ChildProcess.h"

namespace trovix::captest {

// What ffprobe reads from the first video stream of a movie.
struct VideoStreamReadBack {
  bool ok = false;
  int timeBaseNum = 0, timeBaseDen = 0;
  QString avgFrameRate;
  int width = 0, height = 0;
  int64_t bitRate = 0;
  std::vector<int64_t> pts;  // every packet, sorted by presentation time
};

inline VideoStreamReadBack readVideoStream(const QString& path) {
  VideoStreamReadBack r;
  const auto out = ::trovix::testing::toolOutput(
      "ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_streams", "-show_packets", "-show_entries",
                  "packet=pts:stream=time_base,avg_frame_rate,width,height,bit_rate", "-of", "json", path});
  if (!out) return r;
  const auto doc = QJsonDocument::fromJson(*out).object();
  const auto streams = doc["streams"].toArray();
  if (streams.isEmpty()) return r;
  const auto s = streams[0].toObject();
  const auto tb = s["time_base"].toString().split('/');
  if (tb.size() != 2) return r;
  r.timeBaseNum = tb[0].toInt();
  r.timeBaseDen = tb[1].toInt();
  r.avgFrameRate = s["avg_frame_rate"].toString();
  r.width = s["width"].toInt();
  r.height = s["height"].toInt();
  r.bitRate = s["bit_rate"].toString().toLongLong();
  for (const auto& v : doc["packets"].toArray()) r.pts.push_back(v.toObject()["pts"].toVariant().toLongLong());
  std::sort(r.pts.begin(), r.pts.end());
  r.ok = true;
  return r;
}

}  // namespace trovix::captest
