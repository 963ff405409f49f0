// The Premiere Pro timeline: an xmeml 4 document with one video track per
// picture, one audio track per channel of every sound file, and a disabled,
// linked audio track per channel of the reference audio inside the pictures.

#include <QFileInfo>
#include <cmath>
#include <set>

#include "ScreenRecorder/timeline/FileUrls.h"
#include "ScreenRecorder/timeline/TimelineFile.h"
#include "ScreenRecorder/timeline/XmlNode.h"

namespace trovix {

namespace {

using timeline::Media;
using timeline::Node;
using timeline::Rate;
using timeline::Take;
using Attrs = std::map<QString, QString>;
using OrderedAttrs = std::vector<Node::Attribute>;

Node el(const QString& name, std::vector<Node> children) { return Node(name, Attrs{}, std::move(children)); }
Node val(const QString& name, const QString& text) { return Node::text(name, text); }
Node val(const QString& name, int64_t n) { return Node::text(name, QString::number(n)); }

// One audio track of the sequence.
struct Sound {
  Media media;
  int64_t channel = 1;  // 1-based, within the file
  QString name;
  bool enabled = true;
  std::optional<int64_t> stereoHalf;  // 0 or 1 for the halves of a two-channel file
  std::optional<QString> group;       // the file whose channels are linked together
};

int64_t channelSum(const Media& m) {
  int64_t n = 0;
  for (int64_t c : m.soundTracks) n += c;
  return n;
}

class PremiereBuilder {
 public:
  explicit PremiereBuilder(const Take& take) : take_(take), pictures_(take.pictures()) {
    for (const Media& s : take_.sounds) {
      const int64_t n = channelSum(s);
      for (int64_t c = 1; c <= std::max<int64_t>(n, 1); ++c) {
        Sound sound{s, c, take_.files.trackName(s.url), true, std::nullopt, std::nullopt};
        if (n == 2) sound.stereoHalf = c - 1;
        if (n >= 2) sound.group = s.url;
        sounds_.push_back(std::move(sound));
      }
    }
    for (const Media& p : pictures_) {
      const QStringList labels = take_.labels(p);
      const QString pictureName = take_.files.trackName(p.url);
      int64_t c = 0;
      for (std::size_t k = 0; k < p.soundTracks.size() && k < std::size_t(labels.size()); ++k) {
        for (int64_t i = 0; i < p.soundTracks[k]; ++i) {
          ++c;
          sounds_.push_back(Sound{p, c,
                                  pictureName + QStringLiteral(" \u00B7 ") + labels[qsizetype(k)] +
                                      QStringLiteral(" (sync reference)"),
                                  false, std::nullopt, p.url});
        }
      }
    }
    for (const Media& p : pictures_) master_.try_emplace(p.url, int64_t(master_.size()) + 1);
    for (const Media& s : take_.sounds) master_.try_emplace(s.url, int64_t(master_.size()) + 1);
  }

  QString document() {
    const int64_t P = int64_t(pictures_.size());

    std::vector<Node> video;
    video.push_back(el("format", {el("samplecharacteristics", {rate(take_.rate), val("width", 3840), val("height", 2160),
                                                                val("anamorphic", "FALSE"),
                                                                val("pixelaspectratio", "square"),
                                                                val("fielddominance", "none")})}));
    for (int64_t k = 1; k <= P; ++k) {
      const Media& p = pictures_[std::size_t(k - 1)];
      std::vector<Node> clip{val("masterclipid", QStringLiteral("masterclip-%1").arg(master_.at(p.url))),
                             val("name", take_.files.trackName(p.url)), val("enabled", "TRUE")};
      appendAll(clip, timing(p));
      clip.push_back(val("alphatype", "none"));
      clip.push_back(val("pixelaspectratio", "square"));
      clip.push_back(val("anamorphic", "FALSE"));
      clip.push_back(file(p));
      std::optional<QString> group;
      if (!p.soundTracks.empty()) group = p.url;
      appendAll(clip, links(group, k - 1));
      video.push_back(el("track", {Node("clipitem", Attrs{{"id", QStringLiteral("clipitem-%1").arg(k)}}, std::move(clip)),
                                   val("enabled", "TRUE"), val("locked", "FALSE")}));
    }

    std::vector<Node> audio{val("numOutputChannels", 2), el("format", {audioFormat()}),
                            el("outputs", {outputGroup(1), outputGroup(2)})};
    for (std::size_t j = 0; j < sounds_.size(); ++j) audio.push_back(audioTrack(j, P));

    std::vector<Node> sequence{val("duration", take_.longestFrames()), rate(take_.rate), val("name", take_.files.take),
                               el("media", {el("video", std::move(video)), el("audio", std::move(audio))})};
    for (std::size_t n = 0; n < take_.files.markers.size(); ++n) {
      sequence.push_back(el("marker", {val("comment", QString()), val("name", QStringLiteral("Marker %1").arg(n + 1)),
                                       val("in", take_.markerFrame(take_.files.markers[n])), val("out", -1)}));
    }
    const Node root("xmeml", Attrs{{"version", "4"}},
                    {Node("sequence", Attrs{{"id", "sequence-1"}}, std::move(sequence))});
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE xmeml>\n") + root.text(0) +
           QLatin1Char('\n');
  }

 private:
  static void appendAll(std::vector<Node>& to, std::vector<Node> more) {
    for (Node& n : more) to.push_back(std::move(n));
  }

  static Node rate(const Rate& r) {
    return el("rate", {val("timebase", int64_t(std::llround(double(r.num) / double(r.den)))),
                       val("ntsc", r.den == 1001 ? "TRUE" : "FALSE")});
  }

  static Node audioFormat() {
    return el("samplecharacteristics", {val("depth", 16), val("samplerate", 48000)});
  }

  static Node outputGroup(int64_t i) {
    return el("group", {val("index", i), val("numchannels", 1), val("downmix", 0), el("channel", {val("index", i)})});
  }

  std::vector<Node> timing(const Media& m) const {
    const int64_t f = take_.frames(m);
    return {val("duration", f), rate(take_.rate), val("start", 0), val("end", f), val("in", 0), val("out", f)};
  }

  // The file's element: in full at its first use, as a reference afterwards.
  Node file(const Media& m) {
    const QString id = QStringLiteral("file-%1").arg(master_.at(m.url));
    if (!written_.insert(m.url).second) return Node("file", Attrs{{"id", id}});

    const Rate fileRate = m.rate.value_or(take_.rate);
    std::vector<Node> description;
    if (m.rate) {
      description.push_back(el("video", {el("samplecharacteristics",
                                            {rate(*m.rate), val("width", m.width), val("height", m.height),
                                             val("anamorphic", "FALSE"), val("pixelaspectratio", "square"),
                                             val("fielddominance", "none")})}));
    }
    const int64_t n = channelSum(m);
    if (!m.rate && n == 2) {
      description.push_back(el("audio", {audioFormat(), val("channelcount", 2)}));
    } else {
      for (int64_t i = 1; i <= n; ++i) {
        description.push_back(
            el("audio", {audioFormat(), val("channelcount", 1), el("audiochannel", {val("sourcechannel", i)})}));
      }
    }
    const int64_t length = Take::framesAt(m.pictureDuration.value_or(m.duration), fileRate);
    return Node("file", Attrs{{"id", id}},
                {val("name", QFileInfo(m.url).fileName()),
                 val("pathurl", QStringLiteral("file://localhost") +
                                    timeline::FileUrls::encodedPath(timeline::FileUrls::resolvedPath(m.url))),
                 rate(fileRate), val("duration", length),
                 el("timecode", {rate(fileRate), val("string", "00:00:00:00"), val("frame", 0),
                                 val("displayformat", "NDF")}),
                 el("media", std::move(description))});
  }

  std::vector<Node> links(const std::optional<QString>& group, std::optional<int64_t> picture) const {
    std::vector<Node> result;
    if (!group) return result;
    const int64_t P = int64_t(pictures_.size());
    if (picture) {
      result.push_back(el("link", {val("linkclipref", QStringLiteral("clipitem-%1").arg(*picture + 1)),
                                   val("mediatype", "video"), val("trackindex", *picture + 1), val("clipindex", 1)}));
    }
    for (std::size_t i = 0; i < sounds_.size(); ++i) {
      if (sounds_[i].group != group) continue;
      const int64_t index = int64_t(i);
      result.push_back(el("link", {val("linkclipref", QStringLiteral("clipitem-%1").arg(P + index + 1)),
                                   val("mediatype", "audio"), val("trackindex", index + 1), val("clipindex", 1),
                                   val("groupindex", 1)}));
    }
    return result;
  }

  Node audioTrack(std::size_t j, int64_t P) {
    const Sound& s = sounds_[j];
    std::optional<int64_t> picture;
    for (std::size_t i = 0; i < pictures_.size(); ++i) {
      if (pictures_[i].url == s.media.url) {
        picture = int64_t(i);
        break;
      }
    }
    std::vector<Node> clip{val("masterclipid", QStringLiteral("masterclip-%1").arg(master_.at(s.media.url))),
                           val("name", s.name), val("enabled", s.enabled ? "TRUE" : "FALSE")};
    appendAll(clip, timing(s.media));
    clip.push_back(file(s.media));
    clip.push_back(el("sourcetrack", {val("mediatype", "audio"), val("trackindex", s.channel)}));
    appendAll(clip, links(s.group, picture));

    const int64_t output = s.stereoHalf ? *s.stereoHalf + 1 : int64_t(j % 2) + 1;
    OrderedAttrs trackAttrs{{"PannerCurrentValue", "0.5"},
                            {"PannerIsInverted", "true"},
                            {"PannerStartKeyframe", "-91445760000000000,0.5,0,0,0,0,0,0"},
                            {"PannerName", "Balance"},
                            {"currentExplodedTrackIndex", QString::number(s.stereoHalf.value_or(0))},
                            {"totalExplodedTrackCount", s.stereoHalf ? "2" : "1"},
                            {"premiereTrackType", "Stereo"}};
    OrderedAttrs clipAttrs{{"id", QStringLiteral("clipitem-%1").arg(P + int64_t(j) + 1)},
                           {"premiereChannelType", s.stereoHalf ? "stereo" : "mono"}};
    return Node("track", std::move(trackAttrs),
                {Node("clipitem", std::move(clipAttrs), std::move(clip)), val("enabled", "TRUE"),
                 val("locked", "FALSE"), val("outputchannelindex", output)});
  }

  const Take& take_;
  std::vector<Media> pictures_;
  std::vector<Sound> sounds_;
  std::map<QString, int64_t> master_;
  std::set<QString> written_;
};

}  // namespace

QString TimelineFile::premiereXML(const Take& take) { return PremiereBuilder(take).document(); }

}  // namespace trovix
