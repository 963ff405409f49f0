#include "Platform/writer/MovieMuxer.h"

#include <cerrno>

#include "Platform/writer/WriterError.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

namespace trovix {

namespace {
constexpr int kIoBufferSize = 256 * 1024;
}

MovieMuxer::MovieMuxer(OutputFile& file) : file_(file) {}

MovieMuxer::~MovieMuxer() { abandon(); }

int MovieMuxer::writeCallback(void* opaque, uint8_t* buf, int size) {
  auto* self = static_cast<MovieMuxer*>(opaque);
  if (!self->file_.write(buf, size_t(size))) {
    self->ioFailed_ = true;
    return AVERROR(self->file_.lastErrno() ? self->file_.lastErrno() : EIO);
  }
  return size;
}

int64_t MovieMuxer::seekCallback(void* opaque, int64_t offset, int whence) {
  auto* self = static_cast<MovieMuxer*>(opaque);
  if (whence & AVSEEK_SIZE) return self->file_.size();
  int64_t r = self->file_.seek(offset, whence & ~AVSEEK_FORCE);
  return r < 0 ? AVERROR(self->file_.lastErrno()) : r;
}

bool MovieMuxer::open(PlatformError* error) {
  int r = avformat_alloc_output_context2(&ctx_, nullptr, "mov", nullptr);
  if (r < 0 || !ctx_) {
    if (error) *error = WriterError::fromFFmpeg("set up the movie container", r);
    return false;
  }
  auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
  io_ = avio_alloc_context(buffer, kIoBufferSize, 1, this, nullptr, &MovieMuxer::writeCallback, &MovieMuxer::seekCallback);
  if (!io_) {
    av_free(buffer);
    if (error) *error = WriterError::fromFFmpeg("set up the movie container", AVERROR(ENOMEM));
    return false;
  }
  io_->seekable = AVIO_SEEKABLE_NORMAL;
  ctx_->pb = io_;
  ctx_->flags |= AVFMT_FLAG_CUSTOM_IO;
  // Tracks may start late or end early; do not hold more than two seconds of
  // packets back waiting for them.
  ctx_->max_interleave_delta = 2 * AV_TIME_BASE;
  av_opt_set_int(ctx_->priv_data, "video_track_timescale", kVideoTimescale, 0);
  av_opt_set_int(ctx_->priv_data, "movie_timescale", kVideoTimescale, 0);
  return true;
}

AVStream* MovieMuxer::addStream() { return avformat_new_stream(ctx_, nullptr); }

PlatformError MovieMuxer::ioOr(const std::string& what, int averror) const {
  if (ioFailed_) return file_.writeError();
  return WriterError::fromFFmpeg(what, averror);
}

bool MovieMuxer::writeHeader(PlatformError* error) {
  std::lock_guard lock(mutex_);
  int r = avformat_write_header(ctx_, nullptr);
  if (r < 0) {
    if (error) *error = ioOr("start the movie file", r);
    return false;
  }
  headerWritten_ = true;
  return true;
}

bool MovieMuxer::write(AVPacket* packet, PlatformError* error) {
  std::lock_guard lock(mutex_);
  if (!headerWritten_) {
    av_packet_unref(packet);
    return true;
  }
  int r = av_interleaved_write_frame(ctx_, packet);
  if (r < 0 || io_->error < 0) {
    if (error) *error = ioOr("write the movie file", r < 0 ? r : io_->error);
    return false;
  }
  return true;
}

bool MovieMuxer::writeTrailer(PlatformError* error) {
  std::lock_guard lock(mutex_);
  if (!headerWritten_) return true;
  int r = av_write_trailer(ctx_);
  headerWritten_ = false;
  if (r >= 0) avio_flush(io_);
  if (r < 0 || io_->error < 0) {
    if (error) *error = ioOr("finish the movie file", r < 0 ? r : io_->error);
    return false;
  }
  return true;
}

void MovieMuxer::abandon() {
  std::lock_guard lock(mutex_);
  headerWritten_ = false;
  if (io_) {
    av_freep(&io_->buffer);
    avio_context_free(&io_);
  }
  if (ctx_) {
    ctx_->pb = nullptr;
    avformat_free_context(ctx_);
    ctx_ = nullptr;
  }
}

}  // namespace trovix
