#include "Platform/writer/VideoEncoderTrack.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "Platform/writer/EncoderPackets.h"
#include "Platform/writer/WriterError.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

namespace trovix {

VideoEncoderTrack::VideoEncoderTrack(MovieMuxer& muxer, int streamIndex, VideoOutputSettings settings,
                                     const WriterSession& session)
    : muxer_(muxer),
      streamIndex_(streamIndex),
      settings_(settings),
      session_(session),
      width_(VideoEncoderChoice::evenSize(settings.width)),
      height_(VideoEncoderChoice::evenSize(settings.height)) {}

VideoEncoderTrack::~VideoEncoderTrack() {
  avcodec_free_context(&codec_);
  av_frame_free(&frame_);
  av_packet_free(&packet_);
}

bool VideoEncoderTrack::prepareStream(PlatformError* error) {
  if (!avcodec_find_encoder_by_name(VideoEncoderChoice::encoderName(settings_.codec))) {
    if (error)
      *error = WriterError::make(WriterError::kEncoderUnavailable,
                                 std::string("The video encoder ") + VideoEncoderChoice::encoderName(settings_.codec) +
                                     " isn't available.");
    return false;
  }
  AVStream* st = muxer_.context()->streams[streamIndex_];
  AVCodecParameters* par = st->codecpar;
  par->codec_type = AVMEDIA_TYPE_VIDEO;
  par->codec_id = settings_.codec == VideoCodec::HEVC ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264;
  // QuickTime players want HEVC tagged "hvc1".
  if (settings_.codec == VideoCodec::HEVC) par->codec_tag = MKTAG('h', 'v', 'c', '1');
  par->width = width_;
  par->height = height_;
  par->format = AV_PIX_FMT_YUV420P;
  par->sample_aspect_ratio = AVRational{1, 1};
  par->bit_rate = settings_.averageBitRate.value_or(VideoEncoderChoice::defaultBitRate(width_, height_));
  par->color_primaries = AVCOL_PRI_BT709;
  par->color_trc = AVCOL_TRC_BT709;
  par->color_space = AVCOL_SPC_BT709;
  par->color_range = AVCOL_RANGE_MPEG;
  st->time_base = AVRational{1, MovieMuxer::kVideoTimescale};
  return true;
}

bool VideoEncoderTrack::accepts(const SampleBuffer& s) const {
  return s.format.isVideo() && s.pixelBuffer && PixelConversion::isSupported(s.pixelBuffer->pixelFormat());
}

bool VideoEncoderTrack::openEncoder(const SampleBuffer& first) {
  const AVCodec* codec = avcodec_find_encoder_by_name(VideoEncoderChoice::encoderName(settings_.codec));
  codec_ = avcodec_alloc_context3(codec);
  frame_ = av_frame_alloc();
  packet_ = av_packet_alloc();
  if (!codec_ || !frame_ || !packet_) return failWith(WriterError::fromFFmpeg("start the video encoder", AVERROR(ENOMEM)));

  // The frame rate is what the frames' duration says (1/30 s: 30 fps;
  // 1001/30000 s: 29.97 fps); 30 fps when they carry none.
  AVRational rate{30, 1};
  const MediaTime& d = first.duration;
  if (d.isNumeric() && d.value > 0 && double(d.timescale) / double(d.value) <= 1000.0) {
    int64_t g = std::gcd(int64_t(d.timescale), d.value);
    rate = AVRational{int(d.timescale / g), int(d.value / g)};
    nominalDuration_ = d.convertScale(MovieMuxer::kVideoTimescale).value;
  }
  if (nominalDuration_ <= 0) nominalDuration_ = MovieMuxer::kVideoTimescale * int64_t(rate.den) / rate.num;

  const bool nv12 = settings_.codec == VideoCodec::H264 && first.pixelBuffer->pixelFormat() == PixelFormat::NV12;
  codec_->width = width_;
  codec_->height = height_;
  codec_->pix_fmt = nv12 ? AV_PIX_FMT_NV12 : AV_PIX_FMT_YUV420P;
  codec_->time_base = AVRational{1, MovieMuxer::kVideoTimescale};
  codec_->framerate = rate;
  codec_->sample_aspect_ratio = AVRational{1, 1};
  // A floor for tiny pictures (a window of a few pixels asks for a few b/s):
  // libx264 takes its rates in whole kb/s and does not open below 1 kb/s, and
  // at 1 kb/s a one-macroblock picture still comes out grey; at 8 kb/s it
  // keeps its colours.
  const int64_t bitRate =
      std::max<int64_t>(8000, settings_.averageBitRate.value_or(VideoEncoderChoice::defaultBitRate(width_, height_)));
  codec_->bit_rate = bitRate;
  codec_->rc_max_rate = int64_t(double(bitRate) * VideoEncoderChoice::kMaxRateFactor);
  codec_->rc_buffer_size = int(std::min<double>(double(bitRate) * VideoEncoderChoice::kBufferSeconds, 2e9));
  codec_->gop_size = std::max(1, int(std::lround(av_q2d(rate) * VideoEncoderChoice::kKeyframeSeconds)));
  codec_->color_primaries = AVCOL_PRI_BT709;
  codec_->color_trc = AVCOL_TRC_BT709;
  codec_->colorspace = AVCOL_SPC_BT709;
  codec_->color_range = AVCOL_RANGE_MPEG;
  codec_->thread_count = 0;

  AVDictionary* opts = nullptr;
  av_dict_set(&opts, "preset", VideoEncoderChoice::preset(settings_.codec), 0);
  if (settings_.codec == VideoCodec::HEVC) av_dict_set(&opts, "x265-params", "log-level=error", 0);
  int r = avcodec_open2(codec_, codec, &opts);
  av_dict_free(&opts);
  if (r < 0) return failWith(WriterError::fromFFmpeg("start the video encoder", r));
  conversion_ = std::make_unique<PixelConversion>(width_, height_, codec_->pix_fmt);
  return true;
}

int64_t VideoEncoderTrack::durationFor(int64_t pts) const {
  for (const auto& [p, d] : durations_)
    if (p == pts && d > 0) return d;
  return nominalDuration_;
}

bool VideoEncoderTrack::encode(const SampleBuffer& s) {
  auto pts = session_.ticks(s.presentationTime, MovieMuxer::kVideoTimescale);
  // Frames before the session start, without a time, or not after the last
  // one cannot go into the track.
  if (!pts || *pts < 0 || *pts <= lastPts_) {
    ++dropped_;
    return true;
  }
  if (!codec_ && !openEncoder(s)) return false;

  std::string why;
  if (!conversion_->convert(s.pixelBuffer, frame_, &why))
    return failWith(WriterError::make(WriterError::kUnsupportedInput, "Couldn't encode a video frame: " + why + "."));
  frame_->pts = *pts;
  int64_t duration = 0;
  if (s.duration.isNumeric() && s.duration.value > 0)
    duration = s.duration.convertScale(MovieMuxer::kVideoTimescale).value;
  durations_[durationNext_] = {*pts, duration};
  durationNext_ = (durationNext_ + 1) % durations_.size();
  lastPts_ = *pts;

  int r = avcodec_send_frame(codec_, frame_);
  if (r < 0) return failWith(WriterError::fromFFmpeg("encode a video frame", r));
  return drainPackets();
}

bool VideoEncoderTrack::drainPackets() {
  PlatformError e;
  if (drainEncoderPackets(codec_, packet_, muxer_, streamIndex_, "encode a video frame", e,
                          [this](AVPacket& p) { p.duration = durationFor(p.pts); }))
    return true;
  return failWith(std::move(e));
}

bool VideoEncoderTrack::finish() {
  if (!codec_) return true;
  int r = avcodec_send_frame(codec_, nullptr);
  if (r < 0 && r != AVERROR_EOF) return failWith(WriterError::fromFFmpeg("finish the video track", r));
  return drainPackets();
}

}  // namespace trovix
