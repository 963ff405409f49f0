#pragma once
#include "Platform/writer/MovieMuxer.h"
#include "Platform/writer/WriterError.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace trovix {

// Moves every packet the encoder has ready into track `streamIndex` of the
// movie, rescaled from the encoder's time base to the track's. `stamp(packet)`
// sees each packet first, still in the encoder's time base. Returns false with
// `error` set when the encoder fails (while doing `action`, e.g. "encode the
// audio") or the muxer does.
template <class Stamp>
bool drainEncoderPackets(AVCodecContext* codec, AVPacket* packet, MovieMuxer& muxer, int streamIndex,
                         const char* action, PlatformError& error, Stamp&& stamp) {
  const AVRational trackTimeBase = muxer.context()->streams[streamIndex]->time_base;
  for (;;) {
    int r = avcodec_receive_packet(codec, packet);
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
    if (r < 0) {
      error = WriterError::fromFFmpeg(action, r);
      return false;
    }
    stamp(*packet);
    av_packet_rescale_ts(packet, codec->time_base, trackTimeBase);
    packet->stream_index = streamIndex;
    if (!muxer.write(packet, &error)) {
      av_packet_unref(packet);
      return false;
    }
  }
}

}  // namespace trovix
