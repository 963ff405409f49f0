#pragma once
#include <cstdint>

#include "Platform/writer/AssetWriter.h"
#include "Platform/writer/MovieMuxer.h"
#include "Platform/writer/TrackEncoder.h"
#include "Platform/writer/WriterSession.h"

struct AVAudioFifo;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwrContext;

namespace trovix {

// One AAC track of a movie (FFmpeg's own AAC encoder). Float32 or int16
// interleaved input of any rate and channel count is converted with
// libswresample and cut into the encoder's frames of 1024 samples.
//
// The track follows the sample times: the first sample lands at its time
// after the session start (samples before the start are cut off), later
// samples follow back to back, and a gap of more than 50 ms in the times
// (buffers the writer never got) is filled with silence so that the track
// stays in step with the session.
class AudioEncoderTrack final : public TrackEncoder {
 public:
  static constexpr double kGapSeconds = 0.05;

  AudioEncoderTrack(MovieMuxer& muxer, int streamIndex, AudioOutputSettings settings, const WriterSession& session);
  ~AudioEncoderTrack() override;

  // Opens the encoder and describes the track before the header is written.
  bool prepareStream(PlatformError* error);

  bool accepts(const SampleBuffer& sample) const override;
  bool encode(const SampleBuffer& sample) override;
  bool finish() override;

 private:
  bool ensureResampler(const AudioFormat& f);
  bool pushSilence(int64_t frames);
  bool pushConverted(const uint8_t* in, int frames);
  bool encodeFrames(bool flushing);
  bool drainPackets();

  MovieMuxer& muxer_;
  int streamIndex_;
  AudioOutputSettings settings_;
  const WriterSession& session_;
  int rate_;

  AVCodecContext* codec_ = nullptr;
  SwrContext* swr_ = nullptr;
  AudioFormat swrFormat_;
  AVAudioFifo* fifo_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  uint8_t** scratch_ = nullptr;  // resampler output, planar
  int scratchFrames_ = 0;

  bool started_ = false;
  double nextPosition_ = 0;  // track position (output samples) the next input sample belongs at
  int64_t framePts_ = 0;     // position of the next encoder frame
};

}  // namespace trovix
