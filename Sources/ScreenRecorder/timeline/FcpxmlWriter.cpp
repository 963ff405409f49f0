// The Final Cut Pro timeline: an FCPXML 1.10 document with the screen (or the
// first camera) as the primary clip and every other file connected to it on a
// lane of its own, cameras above and sounds below.

#include <QFileInfo>
#include <QSet>
#include <cmath>
#include <map>
#include <numeric>

#include "ScreenRecorder/timeline/FileUrls.h"
#include "ScreenRecorder/timeline/TimelineFile.h"
#include "ScreenRecorder/timeline/XmlText.h"

namespace trovix {

namespace {

using timeline::Media;
using timeline::Rate;
using timeline::Take;

// Frame sizes whose formats Final Cut knows by name.
const QSet<QString>& fcpNamedSizes() {
  static const QSet<QString> sizes{
      "640x480",   "960x540",   "960x720",   "1280x720",  "1280x1080", "1440x1080", "1920x1080", "2048x1024",
      "2048x1080", "2048x1152", "2048x1536", "2048x1556", "3840x2160", "4096x2048", "4096x2160", "4096x2304",
      "4096x3112", "5120x2160", "5120x2560", "5120x2700", "5760x2880", "7680x3840", "7680x4320", "8192x4320",
  };
  return sizes;
}

QString sizeWord(const QString& size) {
  if (size == QLatin1String("1920x1080")) return QStringLiteral("1080");
  if (size == QLatin1String("1280x720")) return QStringLiteral("720");
  return size;
}

// One frame of a rate, unreduced: 1001/30000s, or 100/2500s for 25/1.
QString frameDuration(const Rate& r) {
  if (r.den != 1) return QStringLiteral("%1/%2s").arg(r.den).arg(r.num);
  return QStringLiteral("100/%1s").arg(r.num * 100);
}

class FcpxmlBuilder {
 public:
  explicit FcpxmlBuilder(const Take& take) : take_(take) {}

  QString document() {
    const Rate& rate = take_.rate;
    formatOf(3840, 2160, rate);  // the sequence's format is always r1

    for (std::size_t i = 0; i < take_.order.size(); ++i) {
      const QString& url = take_.order[i];
      const QString id = QStringLiteral("a%1").arg(i + 1);
      assetIds_[url] = id;
      auto it = take_.media.find(url);
      if (it != take_.media.end()) addAsset(id, it->second);
    }

    std::optional<Media> primary = take_.screen;
    if (!primary && !take_.cameras.empty()) primary = take_.cameras.front();

    std::vector<QString> children;
    int lane = 0;
    for (const Media& camera : take_.cameras) {
      if (primary && camera.url == primary->url) continue;
      ++lane;
      children.push_back(QStringLiteral("<asset-clip lane=\"%1\" %2 format=\"%3\"/>")
                             .arg(lane)
                             .arg(clipAttributes(camera), formatOf(camera.width, camera.height, *camera.rate)));
    }
    lane = 0;
    for (const Media& sound : take_.sounds) {
      --lane;
      children.push_back(QStringLiteral("<asset-clip lane=\"%1\" %2/>").arg(lane).arg(clipAttributes(sound)));
    }
    for (std::size_t n = 0; n < take_.files.markers.size(); ++n) {
      const int64_t frame = take_.markerFrame(take_.files.markers[n]);
      children.push_back(QStringLiteral("<marker start=\"%1\" duration=\"%2\" value=\"Marker %3\"/>")
                             .arg(TimelineFile::time(frame * rate.den, rate.num), frameDuration(rate))
                             .arg(n + 1));
    }

    const QString sequenceDuration = TimelineFile::time(take_.longestFrames() * rate.den, rate.num);
    QString spineOpen;
    QString spineClose;
    if (primary) {
      spineOpen = QStringLiteral("<asset-clip %1 format=\"%2\">")
                      .arg(clipAttributes(*primary), formatOf(primary->width, primary->height, *primary->rate));
      spineClose = QStringLiteral("</asset-clip>");
    } else {
      spineOpen = QStringLiteral("<gap name=\"Gap\" offset=\"0s\" start=\"0s\" duration=\"%1\">").arg(sequenceDuration);
      spineClose = QStringLiteral("</gap>");
    }

    const QString child = QStringLiteral("\n") + QString(14, QLatin1Char(' '));
    QString out;
    out += QLatin1String("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    out += QLatin1String("<!DOCTYPE fcpxml>\n");
    out += QLatin1String("<!-- Written by Trovix. Every file of the recording, stacked in sync at 0. -->\n");
    out += QLatin1String("<fcpxml version=\"1.10\">\n");
    out += QLatin1String("  <resources>\n");
    for (const QString& line : resources_) out += QString(6, QLatin1Char(' ')) + line + QLatin1Char('\n');
    out += QLatin1String("  </resources>\n");
    out += QLatin1String("  <library>\n");
    out += QLatin1String("    <event name=\"Trovix\">\n");
    out += QLatin1String("      <project name=") + TimelineFile::attr(take_.files.take) + QLatin1String(">\n");
    out += QStringLiteral("        <sequence format=\"r1\" duration=\"%1\" tcStart=\"0s\" tcFormat=\"NDF\" "
                          "audioLayout=\"stereo\" audioRate=\"48k\">\n")
               .arg(sequenceDuration);
    out += QLatin1String("          <spine>\n");
    out += QString(12, QLatin1Char(' ')) + spineOpen + child;
    for (std::size_t i = 0; i < children.size(); ++i) {
      if (i > 0) out += child;
      out += children[i];
    }
    out += QLatin1Char('\n') + QString(12, QLatin1Char(' ')) + spineClose + QLatin1Char('\n');
    out += QLatin1String("          </spine>\n");
    out += QLatin1String("        </sequence>\n");
    out += QLatin1String("      </project>\n");
    out += QLatin1String("    </event>\n");
    out += QLatin1String("  </library>\n");
    out += QLatin1String("</fcpxml>\n");
    return out;
  }

 private:
  // The id of the format for a frame size and rate, made on first request.
  QString formatOf(int64_t width, int64_t height, const Rate& rate) {
    const QString size = QStringLiteral("%1x%2").arg(width).arg(height);
    const QString key = size + QLatin1Char('@') + rate.suffix;
    auto it = formats_.find(key);
    if (it != formats_.end()) return it->second;
    const QString id = QStringLiteral("r%1").arg(formats_.size() + 1);
    formats_.emplace(key, id);
    QString name;
    if (fcpNamedSizes().contains(size)) {
      name = QStringLiteral(" name=\"FFVideoFormat%1p%2\"").arg(sizeWord(size), rate.suffix);
    }
    resources_.push_back(QStringLiteral("<format id=\"%1\"%2 frameDuration=\"%3\" width=\"%4\" height=\"%5\" "
                                        "colorSpace=\"1-1-1 (Rec. 709)\"/>")
                             .arg(id, name, frameDuration(rate))
                             .arg(width)
                             .arg(height));
    return id;
  }

  void addAsset(const QString& id, const Media& m) {
    const double samples = std::round(m.duration.seconds() * 48000.0);
    QString line = QStringLiteral("<asset id=\"%1\" name=%2 start=\"0s\" duration=\"%3\"")
                       .arg(id, TimelineFile::attr(QFileInfo(m.url).completeBaseName()),
                            TimelineFile::time(int64_t(samples), 48000));
    if (m.rate) {
      line += QStringLiteral(" hasVideo=\"1\" format=\"%1\" videoSources=\"1\"").arg(formatOf(m.width, m.height, *m.rate));
    }
    if (!m.soundTracks.empty()) {
      const int64_t channels = std::accumulate(m.soundTracks.begin(), m.soundTracks.end(), int64_t(0));
      line += QStringLiteral(" hasAudio=\"1\" audioSources=\"%1\" audioChannels=\"%2\" audioRate=\"%3\"")
                  .arg(m.soundTracks.size())
                  .arg(channels)
                  .arg(m.sampleRate);
    }
    resources_.push_back(line + QLatin1Char('>'));
    resources_.push_back(QStringLiteral("  <media-rep kind=\"original-media\" src=%1/>")
                             .arg(TimelineFile::attr(timeline::FileUrls::fileURL(m.url))));
    resources_.push_back(QStringLiteral("</asset>"));
  }

  // ref, name, offset, start and duration of a clip of the file.
  QString clipAttributes(const Media& m) const {
    const Rate& rate = take_.rate;
    auto id = assetIds_.find(m.url);
    return QStringLiteral("ref=\"%1\" name=%2 offset=\"0s\" start=\"0s\" duration=\"%3\"")
        .arg(id != assetIds_.end() ? id->second : QString(), TimelineFile::attr(take_.files.trackName(m.url)),
             TimelineFile::time(take_.frames(m) * rate.den, rate.num));
  }

  const Take& take_;
  std::map<QString, QString> formats_;
  std::map<QString, QString> assetIds_;
  std::vector<QString> resources_;
};

}  // namespace

QString TimelineFile::fcpxml(const Take& take) { return FcpxmlBuilder(take).document(); }

QString TimelineFile::attr(const QString& value) {
  return QLatin1Char('"') + timeline::XmlText::escapeAttribute(value) + QLatin1Char('"');
}

QString TimelineFile::time(int64_t value, int64_t scale) {
  if (value == 0) return QStringLiteral("0s");
  int64_t g = std::gcd(value < 0 ? -value : value, scale < 0 ? -scale : scale);
  if (g == 0) g = 1;
  const int64_t v = value / g;
  const int64_t s = scale / g;
  if (s == 1) return QStringLiteral("%1s").arg(v);
  return QStringLiteral("%1/%2s").arg(v).arg(s);
}

}  // namespace trovix
