#pragma once
#include <mutex>
#include <optional>

#include "Platform/writer/AssetWriter.h"
#include "Platform/writer/OutputFile.h"

struct AVFormatContext;
struct AVIOContext;
struct AVPacket;
struct AVStream;

namespace trovix {

// The QuickTime container of a movie writer: libavformat's "mov" muxer
// writing through our own file (created exclusively, errors kept). Tracks are
// the streams, in the order the inputs were added. Packets from the input
// threads are interleaved under one lock.
class MovieMuxer {
 public:
  // Video tracks use this time base: it holds the 1/24, 1/25, 1/30, 1/60,
  // 1001-based and 1/600 grids exactly.
  static constexpr int kVideoTimescale = 90000;

  explicit MovieMuxer(OutputFile& file);
  ~MovieMuxer();

  bool open(PlatformError* error);
  AVStream* addStream();
  AVFormatContext* context() const { return ctx_; }

  bool writeHeader(PlatformError* error);
  // Takes the packet's data (the packet is left blank). Thread-safe.
  bool write(AVPacket* packet, PlatformError* error);
  bool writeTrailer(PlatformError* error);
  // Drops the context without a trailer (cancel, failure).
  void abandon();

 private:
  static int writeCallback(void* opaque, uint8_t* buf, int size);
  static int64_t seekCallback(void* opaque, int64_t offset, int whence);
  PlatformError ioOr(const std::string& what, int averror) const;

  OutputFile& file_;
  std::mutex mutex_;  // guards the format context once the header is written
  AVFormatContext* ctx_ = nullptr;
  AVIOContext* io_ = nullptr;
  bool headerWritten_ = false;
  bool ioFailed_ = false;
};

}  // namespace trovix
