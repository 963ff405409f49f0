#include "Platform/probe/MediaProbe.h"

#include <QFile>
#include <QFileInfo>
#include <limits>

#include "Platform/writer/WriterError.h"
#include "Platform/writer/WriterSession.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace trovix {

namespace {

// `value` units of `tb` as a media time, exact when the time base is 1/n.
MediaTime timeIn(int64_t value, AVRational tb) {
  if (tb.num <= 0 || tb.den <= 0) return MediaTime::invalid();
  if (tb.num == 1) return MediaTime(value, tb.den);
  WideInt v = WideInt(value) * tb.num;
  if (v > std::numeric_limits<int64_t>::max() || v < std::numeric_limits<int64_t>::min()) return MediaTime::invalid();
  return MediaTime(int64_t(v), tb.den);
}

// The shortest time between two successive pictures, from the container's
// sample index (no media data is read).
MediaTime minimumFrameDuration(AVStream* st) {
  const int n = avformat_index_get_entries_count(st);
  int64_t best = 0;
  int64_t previous = AV_NOPTS_VALUE;
  for (int i = 0; i < n; ++i) {
    const AVIndexEntry* e = avformat_index_get_entry(st, i);
    if (!e || e->timestamp == AV_NOPTS_VALUE) continue;
    if (previous != AV_NOPTS_VALUE && e->timestamp > previous) {
      int64_t d = e->timestamp - previous;
      if (best == 0 || d < best) best = d;
    }
    previous = e->timestamp;
  }
  if (best > 0) return timeIn(best, st->time_base);
  if (st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0)
    return MediaTime(st->avg_frame_rate.den, st->avg_frame_rate.num);
  return MediaTime::invalid();
}

bool needsStreamInfo(AVFormatContext* ctx) {
  for (unsigned i = 0; i < ctx->nb_streams; ++i) {
    const AVCodecParameters* p = ctx->streams[i]->codecpar;
    if (p->codec_type == AVMEDIA_TYPE_VIDEO && (p->width <= 0 || p->height <= 0)) return true;
    if (p->codec_type == AVMEDIA_TYPE_AUDIO && (p->sample_rate <= 0 || p->ch_layout.nb_channels <= 0)) return true;
  }
  return ctx->nb_streams == 0;
}

PlatformError unreadable(const QString& path, const std::string& why) {
  return WriterError::make(WriterError::kUnreadable,
                           "Couldn't read \xE2\x80\x9C" + QFileInfo(path).fileName().toStdString() + "\xE2\x80\x9D: " + why + ".");
}

}  // namespace

std::optional<ProbedMedia> MediaProbe::probe(const QString& path, PlatformError* error) {
  WriterError::quietFFmpegLogging();
  AVFormatContext* ctx = nullptr;
  QByteArray native = QFile::encodeName(path);
  int r = avformat_open_input(&ctx, native.constData(), nullptr, nullptr);
  if (r < 0) {
    if (error) {
      int err = AVUNERROR(r);
      *error = (err == ENOENT || err == EACCES || err == EISDIR)
                   ? WriterError::fromErrno("read", path, err)
                   : unreadable(path, "it isn't a media file this system can read");
    }
    return std::nullopt;
  }
  if (needsStreamInfo(ctx) && (r = avformat_find_stream_info(ctx, nullptr)) < 0) {
    if (error) *error = unreadable(path, WriterError::ffmpegText(r));
    avformat_close_input(&ctx);
    return std::nullopt;
  }

  ProbedMedia media;
  MediaTime end = MediaTime::invalid();
  bool anyTrack = false;
  for (unsigned i = 0; i < ctx->nb_streams; ++i) {
    AVStream* st = ctx->streams[i];
    const AVCodecParameters* p = st->codecpar;
    const bool video = p->codec_type == AVMEDIA_TYPE_VIDEO && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC);
    const bool audio = p->codec_type == AVMEDIA_TYPE_AUDIO;
    if (!video && !audio) continue;
    anyTrack = true;

    MediaTime start = st->start_time != AV_NOPTS_VALUE ? timeIn(st->start_time, st->time_base) : MediaTime::zero();
    MediaTime length = st->duration != AV_NOPTS_VALUE ? timeIn(st->duration, st->time_base) : MediaTime::invalid();
    if (length.isNumeric()) {
      MediaTime trackEnd = start + length;
      if (!end.isValid() || trackEnd > end) end = trackEnd;
    }
    if (video) {
      ProbedVideoTrack v;
      v.naturalWidth = p->width;
      v.naturalHeight = p->height;
      AVRational fr = st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0 ? st->avg_frame_rate : st->r_frame_rate;
      v.nominalFrameRate = fr.num > 0 && fr.den > 0 ? av_q2d(fr) : 0.0;
      v.minFrameDuration = minimumFrameDuration(st);
      v.timeRangeStart = start;
      v.timeRangeDuration = length;
      media.videoTracks.push_back(v);
    } else {
      ProbedAudioTrack a;
      a.sampleRate = p->sample_rate;
      a.channels = p->ch_layout.nb_channels;
      media.audioTracks.push_back(a);
    }
  }
  if (!anyTrack) {
    if (error) *error = unreadable(path, "it holds no sound or picture");
    avformat_close_input(&ctx);
    return std::nullopt;
  }
  if (ctx->duration != AV_NOPTS_VALUE && ctx->duration > 0) {
    MediaTime whole(ctx->duration, AV_TIME_BASE);
    if (!end.isValid() || whole > end + MediaTime(1, 1000)) end = whole;
  }
  media.duration = end.isValid() ? end : MediaTime::zero();
  avformat_close_input(&ctx);
  return media;
}

}  // namespace trovix
