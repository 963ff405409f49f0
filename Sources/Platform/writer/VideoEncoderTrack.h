#pragma once
#include <array>
#include <memory>

#include "Platform/writer/AssetWriter.h"
#include "Platform/writer/MovieMuxer.h"
#include "Platform/writer/PixelConversion.h"
#include "Platform/writer/TrackEncoder.h"
#include "Platform/writer/WriterSession.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace trovix {

// Encoder choices for real-time capture on a small machine (see
// docs/platform.md): libx264 "superfast" and libx265 "ultrafast", average
// bitrate with a VBV cap of 1.5x over a two-second buffer, a keyframe every
// two seconds.
struct VideoEncoderChoice {
  static const char* encoderName(VideoCodec c) { return c == VideoCodec::HEVC ? "libx265" : "libx264"; }
  static const char* preset(VideoCodec c) { return c == VideoCodec::HEVC ? "ultrafast" : "superfast"; }
  static constexpr double kMaxRateFactor = 1.5;
  static constexpr double kBufferSeconds = 2.0;
  static constexpr int kKeyframeSeconds = 2;
  // Encoded sizes are even (4:2:0 needs it): an odd size is rounded up.
  static int evenSize(int v) { return v < 2 ? 2 : (v + 1) & ~1; }
  // Average bitrate when the settings give none: 4.5 bits per pixel per second.
  static int64_t defaultBitRate(int w, int h) { return int64_t(double(w) * double(h) * 4.5); }
};

// One video track of a movie: pictures are converted (PixelConversion) and
// encoded with H.264 or HEVC. The encoder opens at the first picture, so that
// its frame rate is the one the frames come at (their duration).
class VideoEncoderTrack final : public TrackEncoder {
 public:
  VideoEncoderTrack(MovieMuxer& muxer, int streamIndex, VideoOutputSettings settings, const WriterSession& session);
  ~VideoEncoderTrack() override;

  // Describes the track in the container before its header is written.
  bool prepareStream(PlatformError* error);

  bool accepts(const SampleBuffer& sample) const override;
  bool encode(const SampleBuffer& sample) override;
  bool finish() override;

  int64_t framesDropped() const { return dropped_; }

 private:
  bool openEncoder(const SampleBuffer& first);
  bool drainPackets();
  int64_t durationFor(int64_t pts) const;

  MovieMuxer& muxer_;
  int streamIndex_;
  VideoOutputSettings settings_;
  const WriterSession& session_;
  int width_, height_;

  AVCodecContext* codec_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  std::unique_ptr<PixelConversion> conversion_;
  int64_t lastPts_ = INT64_MIN;
  int64_t nominalDuration_ = 0;
  int64_t dropped_ = 0;
  // Durations of frames still inside the encoder, looked up by time so that
  // each packet (reordered by the encoder) carries its own.
  std::array<std::pair<int64_t, int64_t>, 64> durations_{};
  size_t durationNext_ = 0;
};

}  // namespace trovix
