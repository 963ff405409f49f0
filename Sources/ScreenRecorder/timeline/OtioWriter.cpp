// The DaVinci Resolve timeline: an OpenTimelineIO document with one video
// track per picture, one audio track per sound file and, for every sound track
// embedded in a picture, a disabled reference audio track linked to it.

#include <QFileInfo>
#include <cmath>

#include "ScreenRecorder/timeline/FileUrls.h"
#include "ScreenRecorder/timeline/Json.h"
#include "ScreenRecorder/timeline/TimelineFile.h"

namespace trovix {

namespace {

using timeline::JSON;
using timeline::Media;
using timeline::Take;
using Notes = std::vector<JSON::Member>;

JSON str(const QString& s) { return JSON::string(s); }
JSON str(const char* s) { return JSON::string(QString::fromUtf8(s)); }

class OtioBuilder {
 public:
  explicit OtioBuilder(const Take& take) : take_(take), fps_(take.rate.fps()) {}

  JSON time(int64_t frames) const {
    return JSON::object({{"OTIO_SCHEMA", str("RationalTime.1")},
                         {"rate", JSON::number(fps_)},
                         {"value", JSON::number(double(frames))}});
  }

  JSON span(int64_t frames) const {
    return JSON::object({{"OTIO_SCHEMA", str("TimeRange.1")},
                         {"duration", time(frames)},
                         {"start_time", time(0)}});
  }

  // A clip runs the medium's own length: fps times its picture length (or its
  // duration without a picture), rounded toward zero.
  int64_t clipFrames(const Media& m) const {
    const double seconds = m.pictureDuration.value_or(m.duration).seconds();
    return int64_t(std::trunc(fps_ * seconds));
  }

  JSON clip(const Media& m, Notes notes, bool enabled) const {
    const int64_t f = clipFrames(m);
    JSON metadata = notes.empty() ? JSON::object({}) : JSON::object({{"Resolve_OTIO", JSON::object(std::move(notes))}});
    JSON reference = JSON::object({{"OTIO_SCHEMA", str("ExternalReference.1")},
                                   {"metadata", JSON::object({})},
                                   {"name", str(QFileInfo(m.url).fileName())},
                                   {"available_range", span(f)},
                                   {"available_image_bounds", JSON::null()},
                                   {"target_url", str(timeline::FileUrls::resolvedPath(m.url))}});
    return JSON::object({{"OTIO_SCHEMA", str("Clip.2")},
                         {"metadata", std::move(metadata)},
                         {"name", str(take_.files.trackName(m.url))},
                         {"source_range", span(f)},
                         {"effects", JSON::array({})},
                         {"markers", JSON::array({})},
                         {"enabled", JSON::boolean(enabled)},
                         {"media_references", JSON::object({{"DEFAULT_MEDIA", std::move(reference)}})},
                         {"active_media_reference_key", str("DEFAULT_MEDIA")}});
  }

  static JSON track(const QString& name, const char* kind, JSON clip, Notes notes) {
    return JSON::object({{"OTIO_SCHEMA", str("Track.1")},
                         {"metadata", JSON::object({{"Resolve_OTIO", JSON::object(std::move(notes))}})},
                         {"name", str(name)},
                         {"source_range", JSON::null()},
                         {"effects", JSON::array({})},
                         {"markers", JSON::array({})},
                         {"enabled", JSON::boolean(true)},
                         {"children", JSON::array({std::move(clip)})},
                         {"kind", str(kind)}});
  }

  static JSON channels(int64_t count, int64_t trackIndex) {
    std::vector<JSON> list;
    list.reserve(std::size_t(std::max<int64_t>(count, 0)));
    for (int64_t i = 0; i < count; ++i) {
      list.push_back(JSON::object({{"Source Channel ID", JSON::integer(i)},
                                   {"Source Track ID", JSON::integer(trackIndex)}}));
    }
    return JSON::array(std::move(list));
  }

  static Notes audioNotes(int64_t count) {
    return {{"Audio Type", str(count == 1 ? "Mono" : "Stereo")},
            {"Locked", JSON::boolean(false)},
            {"SoloOn", JSON::boolean(false)}};
  }

  JSON marker(std::size_t position, double seconds) const {
    return JSON::object({{"OTIO_SCHEMA", str("Marker.2")},
                         {"metadata", JSON::object({})},
                         {"name", str(QStringLiteral("Marker %1").arg(position + 1))},
                         {"color", str("BLUE")},
                         {"marked_range", JSON::object({{"OTIO_SCHEMA", str("TimeRange.1")},
                                                        {"duration", time(1)},
                                                        {"start_time", time(take_.markerFrame(seconds))}})},
                         {"comment", str("")}});
  }

  JSON document() const {
    const TakeFiles& files = take_.files;
    std::vector<JSON> video;
    std::vector<JSON> audio;

    for (const Media& s : take_.sounds) {
      int64_t n = 0;
      for (int64_t c : s.soundTracks) n += c;
      audio.push_back(track(files.trackName(s.url), "Audio", clip(s, {{"Channels", channels(n, 0)}}, true),
                            audioNotes(n)));
    }

    const std::vector<Media> pictures = take_.pictures();
    for (std::size_t p = 0; p < pictures.size(); ++p) {
      const Media& m = pictures[p];
      const int64_t group = int64_t(p) + 1;
      const QString name = files.trackName(m.url);
      video.push_back(track(name, "Video", clip(m, {{"Link Group ID", JSON::integer(group)}}, true),
                            {{"Locked", JSON::boolean(false)}}));
      const QStringList labels = take_.labels(m);
      for (std::size_t k = 0; k < m.soundTracks.size() && k < std::size_t(labels.size()); ++k) {
        const int64_t c = m.soundTracks[k];
        const QString trackName = name + QStringLiteral(" \u00B7 ") + labels[qsizetype(k)] +
                                  QStringLiteral(" (sync reference)");
        audio.push_back(track(trackName, "Audio",
                              clip(m, {{"Channels", channels(c, int64_t(k))}, {"Link Group ID", JSON::integer(group)}},
                                   false),
                              audioNotes(c)));
      }
    }

    std::vector<JSON> markers;
    for (std::size_t i = 0; i < files.markers.size(); ++i) markers.push_back(marker(i, files.markers[i]));

    std::vector<JSON> children = std::move(video);
    for (JSON& a : audio) children.push_back(std::move(a));

    JSON stack = JSON::object({{"OTIO_SCHEMA", str("Stack.1")},
                               {"metadata", JSON::object({})},
                               {"name", str("")},
                               {"source_range", JSON::null()},
                               {"effects", JSON::array({})},
                               {"markers", JSON::array(std::move(markers))},
                               {"enabled", JSON::boolean(true)},
                               {"children", JSON::array(std::move(children))}});
    return JSON::object(
        {{"OTIO_SCHEMA", str("Timeline.1")},
         {"metadata",
          JSON::object({{"Resolve_OTIO", JSON::object({{"Resolve OTIO Meta Version", str("1.0")}})}})},
         {"name", str(files.take)},
         {"global_start_time", time(0)},
         {"tracks", std::move(stack)}});
  }

 private:
  const Take& take_;
  double fps_;
};

}  // namespace

QString TimelineFile::otio(const Take& take) { return OtioBuilder(take).document().text(0); }

}  // namespace trovix
