#include "Platform/probe/MediaProbe.h"

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>

#include "Platform/probe/MovieHeader.h"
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

// The shortest time between two successive pictures: from the movie header's
// time-to-sample table when the probe read only the header, else from the
// container's sample index (no media data is read either way).
MediaTime minimumFrameDuration(AVStream* st, const MovieHeader* header) {
  if (header) {
    auto it = header->shortestSampleDelta.find(st->id);
    if (it != header->shortestSampleDelta.end()) return timeIn(it->second, st->time_base);
  }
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

// A track's start and length as its edit list presents them, in its own time
// base (as a demuxer that applies the edits reports them). A track without an
// edit list keeps what the demuxer read.
void presentedRange(const MovieHeader& header, AVStream* st, MediaTime& start, MediaTime& length) {
  auto it = header.edits.find(st->id);
  if (it == header.edits.end() || st->time_base.num <= 0 || st->time_base.den <= 0) {
    if (st->start_time == AV_NOPTS_VALUE) start = timeIn(0, st->time_base);
    return;
  }
  const AVRational movie{1, int(header.movieTimescale)};
  start = timeIn(av_rescale_q(it->second.start, movie, st->time_base), st->time_base);
  length = timeIn(av_rescale_q(it->second.length, movie, st->time_base), st->time_base);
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

// Reads a movie for FFmpeg with the header's per-sample tables shown as
// "free" atoms, which the demuxer skips without reading them or building an
// index entry per sample.
class HeaderOnlyReader {
 public:
  HeaderOnlyReader(int fd, const MovieHeader& header) : fd_(fd), header_(header) {}

  static int read(void* opaque, uint8_t* buf, int size) {
    auto* self = static_cast<HeaderOnlyReader*>(opaque);
    ssize_t n;
    do {
      n = ::pread(self->fd_, buf, size_t(size), off_t(self->position_));
    } while (n < 0 && errno == EINTR);
    if (n < 0) return AVERROR(errno);
    if (n == 0) return AVERROR_EOF;
    self->hide(buf, self->position_, int64_t(n));
    self->position_ += n;
    return int(n);
  }

  static int64_t seek(void* opaque, int64_t offset, int whence) {
    auto* self = static_cast<HeaderOnlyReader*>(opaque);
    const off_t end = ::lseek(self->fd_, 0, SEEK_END);
    if (whence & AVSEEK_SIZE) return end < 0 ? AVERROR(errno) : int64_t(end);
    int64_t to = offset;
    switch (whence & ~AVSEEK_FORCE) {
      case SEEK_SET: break;
      case SEEK_CUR: to += self->position_; break;
      case SEEK_END: to += int64_t(end); break;
      default: return AVERROR(EINVAL);
    }
    if (to < 0) return AVERROR(EINVAL);
    self->position_ = to;
    return to;
  }

 private:
  // Replaces the type codes of the hidden atoms that fall in [at, at + n).
  void hide(uint8_t* buf, int64_t at, int64_t n) const {
    static constexpr uint8_t kFree[4] = {'f', 'r', 'e', 'e'};
    const auto& types = header_.hiddenTypes;
    for (auto it = std::lower_bound(types.begin(), types.end(), at - 3); it != types.end() && *it < at + n; ++it) {
      for (int k = 0; k < 4; ++k) {
        const int64_t p = *it + k;
        if (p >= at && p < at + n) buf[p - at] = kFree[k];
      }
    }
  }

  const int fd_;
  const MovieHeader& header_;
  int64_t position_ = 0;
};

// A QuickTime movie opened for its header only; nothing when that does not
// work out, and the caller opens the file in full.
struct HeaderOnlyOpening {
  AVFormatContext* ctx = nullptr;
  AVIOContext* io = nullptr;
  int fd = -1;
  std::optional<MovieHeader> header;
  std::unique_ptr<HeaderOnlyReader> reader;

  ~HeaderOnlyOpening() {
    if (ctx) avformat_close_input(&ctx);
    if (io) {
      av_freep(&io->buffer);
      avio_context_free(&io);
    }
    if (fd >= 0) ::close(fd);
  }

  bool open(const QString& path) {
    header = MovieHeader::read(path);
    if (!header) return false;
    const QByteArray native = QFile::encodeName(path);
    fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    reader = std::make_unique<HeaderOnlyReader>(fd, *header);
    constexpr int kBufferSize = 32 * 1024;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
    if (!buffer) return false;
    io = avio_alloc_context(buffer, kBufferSize, 0, reader.get(), &HeaderOnlyReader::read, nullptr,
                            &HeaderOnlyReader::seek);
    if (!io) {
      av_free(buffer);
      return false;
    }
    ctx = avformat_alloc_context();
    if (!ctx) return false;
    ctx->pb = io;
    ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
    if (avformat_open_input(&ctx, native.constData(), av_find_input_format("mov"), nullptr) < 0) {
      ctx = nullptr;  // freed by the failed open
      return false;
    }
    return !needsStreamInfo(ctx);
  }
};

// The measurement of an opened file; `header` when only the movie header was
// read.
std::optional<ProbedMedia> measure(AVFormatContext* ctx, const MovieHeader* header, const QString& path,
                                   PlatformError* error);

}  // namespace

std::optional<ProbedMedia> MediaProbe::probe(const QString& path, PlatformError* error, ProbeDepth depth) {
  WriterError::quietFFmpegLogging();
  if (depth == ProbeDepth::Header) {
    HeaderOnlyOpening opening;
    if (opening.open(path)) {
      if (auto media = measure(opening.ctx, &*opening.header, path, nullptr)) return media;
    }
  }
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
  auto media = measure(ctx, nullptr, path, error);
  avformat_close_input(&ctx);
  return media;
}

namespace {

std::optional<ProbedMedia> measure(AVFormatContext* ctx, const MovieHeader* header, const QString& path,
                                   PlatformError* error) {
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
    if (header) presentedRange(*header, st, start, length);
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
      v.minFrameDuration = minimumFrameDuration(st, header);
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
    return std::nullopt;
  }
  if (ctx->duration != AV_NOPTS_VALUE && ctx->duration > 0) {
    MediaTime whole(ctx->duration, AV_TIME_BASE);
    if (!end.isValid() || whole > end + MediaTime(1, 1000)) end = whole;
  }
  media.duration = end.isValid() ? end : MediaTime::zero();
  return media;
}

}  // namespace

}  // namespace trovix
