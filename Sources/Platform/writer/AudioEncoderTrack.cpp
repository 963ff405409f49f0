#include "Platform/writer/AudioEncoderTrack.h"

#include <algorithm>
#include <cmath>

#include "Platform/writer/EncoderPackets.h"
#include "Platform/writer/WriterError.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

namespace trovix {

AudioEncoderTrack::AudioEncoderTrack(MovieMuxer& muxer, int streamIndex, AudioOutputSettings settings,
                                     const WriterSession& session)
    : muxer_(muxer), streamIndex_(streamIndex), settings_(settings), session_(session), rate_(int(settings.sampleRate)) {}

AudioEncoderTrack::~AudioEncoderTrack() {
  avcodec_free_context(&codec_);
  swr_free(&swr_);
  if (fifo_) av_audio_fifo_free(fifo_);
  av_frame_free(&frame_);
  av_packet_free(&packet_);
  if (scratch_) av_freep(&scratch_[0]);
  av_freep(&scratch_);
}

bool AudioEncoderTrack::prepareStream(PlatformError* error) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
  codec_ = codec ? avcodec_alloc_context3(codec) : nullptr;
  frame_ = av_frame_alloc();
  packet_ = av_packet_alloc();
  if (!codec_ || !frame_ || !packet_) {
    if (error) *error = WriterError::make(WriterError::kEncoderUnavailable, "The AAC encoder isn't available.");
    return false;
  }
  const int channels = std::max(1, settings_.channels);
  codec_->sample_fmt = AV_SAMPLE_FMT_FLTP;
  codec_->sample_rate = rate_;
  av_channel_layout_default(&codec_->ch_layout, channels);
  codec_->bit_rate = settings_.bitRate.value_or(channels == 1 ? 128000 : 192000);
  codec_->time_base = AVRational{1, rate_};
  codec_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  int r = avcodec_open2(codec_, codec, nullptr);
  if (r < 0) {
    if (error) *error = WriterError::fromFFmpeg("start the AAC encoder", r);
    return false;
  }
  AVStream* st = muxer_.context()->streams[streamIndex_];
  r = avcodec_parameters_from_context(st->codecpar, codec_);
  if (r < 0) {
    if (error) *error = WriterError::fromFFmpeg("start the AAC encoder", r);
    return false;
  }
  st->time_base = codec_->time_base;

  fifo_ = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, channels, codec_->frame_size * 4);
  frame_->format = AV_SAMPLE_FMT_FLTP;
  frame_->nb_samples = codec_->frame_size;
  frame_->sample_rate = rate_;
  av_channel_layout_copy(&frame_->ch_layout, &codec_->ch_layout);
  if (!fifo_ || av_frame_get_buffer(frame_, 0) < 0) {
    if (error) *error = WriterError::fromFFmpeg("start the AAC encoder", AVERROR(ENOMEM));
    return false;
  }
  return true;
}

bool AudioEncoderTrack::accepts(const SampleBuffer& s) const {
  if (!s.format.isAudio()) return false;
  const AudioFormat& f = s.format.audio;
  if (f.channelsPerFrame < 1 || f.channelsPerFrame > 16 || !(f.sampleRate >= 1000 && f.sampleRate <= 384000)) return false;
  if (!f.isInterleaved() && f.channelsPerFrame > 1) return false;
  const bool flt = f.isFloat() && f.bitsPerChannel == 32;
  const bool s16 = !f.isFloat() && (f.formatFlags & AudioFormat::SignedInteger) && f.bitsPerChannel == 16;
  if (!flt && !s16) return false;
  return f.bytesPerFrame == f.bitsPerChannel / 8 * f.channelsPerFrame && s.numSamples >= 0 &&
         s.dataSize() >= size_t(s.numSamples) * f.bytesPerFrame;
}

bool AudioEncoderTrack::ensureResampler(const AudioFormat& f) {
  if (swr_ && f == swrFormat_) return true;
  if (swr_) {
    // The input format changed: let out what the old converter holds.
    if (!pushConverted(nullptr, 0)) return false;
    swr_free(&swr_);
  }
  AVChannelLayout in{};
  av_channel_layout_default(&in, int(f.channelsPerFrame));
  int r = swr_alloc_set_opts2(&swr_, &codec_->ch_layout, AV_SAMPLE_FMT_FLTP, rate_, &in,
                              f.isFloat() ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_S16, int(f.sampleRate), 0, nullptr);
  av_channel_layout_uninit(&in);
  if (r < 0 || (r = swr_init(swr_)) < 0) return failWith(WriterError::fromFFmpeg("convert the audio", r));
  swrFormat_ = f;
  return true;
}

bool AudioEncoderTrack::pushConverted(const uint8_t* in, int frames) {
  int out = swr_get_out_samples(swr_, frames);
  if (out <= 0) return true;
  if (out > scratchFrames_) {
    if (scratch_) av_freep(&scratch_[0]);
    av_freep(&scratch_);
    int linesize = 0;
    if (av_samples_alloc_array_and_samples(&scratch_, &linesize, codec_->ch_layout.nb_channels, out, AV_SAMPLE_FMT_FLTP, 0) < 0)
      return failWith(WriterError::fromFFmpeg("convert the audio", AVERROR(ENOMEM)));
    scratchFrames_ = out;
  }
  const uint8_t* inPlanes[1] = {in};
  int got = swr_convert(swr_, scratch_, scratchFrames_, in ? inPlanes : nullptr, frames);
  if (got < 0) return failWith(WriterError::fromFFmpeg("convert the audio", got));
  if (got > 0 && av_audio_fifo_write(fifo_, reinterpret_cast<void**>(scratch_), got) < got)
    return failWith(WriterError::fromFFmpeg("convert the audio", AVERROR(ENOMEM)));
  return true;
}

bool AudioEncoderTrack::pushSilence(int64_t frames) {
  while (frames > 0) {
    int n = int(std::min<int64_t>(frames, codec_->frame_size));
    frame_->nb_samples = codec_->frame_size;
    if (av_frame_make_writable(frame_) < 0) return failWith(WriterError::fromFFmpeg("encode the audio", AVERROR(ENOMEM)));
    av_samples_set_silence(frame_->data, 0, n, codec_->ch_layout.nb_channels, AV_SAMPLE_FMT_FLTP);
    if (av_audio_fifo_write(fifo_, reinterpret_cast<void**>(frame_->data), n) < n)
      return failWith(WriterError::fromFFmpeg("encode the audio", AVERROR(ENOMEM)));
    frames -= n;
    if (!encodeFrames(false)) return false;
  }
  return true;
}

bool AudioEncoderTrack::encode(const SampleBuffer& s) {
  const AudioFormat& f = s.format.audio;
  const uint8_t* data = s.data();
  int64_t frames = s.numSamples;
  if (frames <= 0) return true;
  const double ratio = double(rate_) / f.sampleRate;
  auto at = session_.ticks(s.presentationTime, rate_);

  if (!started_) {
    int64_t position = at.value_or(0);
    if (position < 0) {
      // Cut off what lies before the session start.
      int64_t skip = int64_t(std::llround(double(-position) / ratio));
      if (skip >= frames) return true;
      data += size_t(skip) * f.bytesPerFrame;
      frames -= skip;
      position = 0;
    }
    started_ = true;
    nextPosition_ = double(position);
    framePts_ = position;
  } else if (at && double(*at) - nextPosition_ > kGapSeconds * rate_) {
    // Buffers went missing: keep the track in step with silence.
    int64_t gap = *at - int64_t(std::llround(nextPosition_));
    if (!pushSilence(gap)) return false;
    nextPosition_ += double(gap);
  }

  if (!ensureResampler(f)) return false;
  if (!pushConverted(data, int(frames))) return false;
  nextPosition_ += double(frames) * ratio;
  return encodeFrames(false);
}

bool AudioEncoderTrack::encodeFrames(bool flushing) {
  const int size = codec_->frame_size;
  while (av_audio_fifo_size(fifo_) >= size || (flushing && av_audio_fifo_size(fifo_) > 0)) {
    int n = std::min(size, av_audio_fifo_size(fifo_));
    frame_->nb_samples = size;
    if (av_frame_make_writable(frame_) < 0) return failWith(WriterError::fromFFmpeg("encode the audio", AVERROR(ENOMEM)));
    if (av_audio_fifo_read(fifo_, reinterpret_cast<void**>(frame_->data), n) < n)
      return failWith(WriterError::fromFFmpeg("encode the audio", AVERROR_BUG));
    if (n < size) {
      if (codec_->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME)
        frame_->nb_samples = n;
      else
        av_samples_set_silence(frame_->data, n, size - n, codec_->ch_layout.nb_channels, AV_SAMPLE_FMT_FLTP);
    }
    frame_->pts = framePts_;
    framePts_ += n;
    int r = avcodec_send_frame(codec_, frame_);
    if (r < 0) return failWith(WriterError::fromFFmpeg("encode the audio", r));
    if (!drainPackets()) return false;
  }
  return true;
}

bool AudioEncoderTrack::drainPackets() {
  PlatformError e;
  if (drainEncoderPackets(codec_, packet_, muxer_, streamIndex_, "encode the audio", e, [](AVPacket&) {})) return true;
  return failWith(std::move(e));
}

bool AudioEncoderTrack::finish() {
  if (!started_) return true;
  if (swr_ && !pushConverted(nullptr, 0)) return false;
  if (!encodeFrames(true)) return false;
  int r = avcodec_send_frame(codec_, nullptr);
  if (r < 0 && r != AVERROR_EOF) return failWith(WriterError::fromFFmpeg("finish the audio track", r));
  return drainPackets();
}

}  // namespace trovix
