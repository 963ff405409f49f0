#pragma once
#include <chrono>
#include <vector>

#include "Platform/writer/OutputFile.h"
#include "Platform/writer/TrackEncoder.h"
#include "Platform/writer/WaveFormat.h"
#include "Platform/writer/WriterSession.h"

namespace trovix {

// Writes one input's samples into a WAVE file. The file starts at the session
// start: of the first sample buffer, frames presented before it are cut (up to
// the frame nearest the start), and a first buffer presented after it is
// preceded by as many zero frames as lie between the two, written at once, so
// the file is lined up while it grows (and after a crash).
// From then on samples go in back to back: later times are not looked at and
// no other silence is ever added. The header's
// sizes are brought up to date about once a second (after each second of
// audio, and after a second without new samples), so a process that dies
// mid-take leaves a file that reads up to its last refresh.
class WaveTrackWriter final : public TrackEncoder {
 public:
  WaveTrackWriter(OutputFile& file, WaveFormat format, const WriterSession& session);

  // Writes the initial header (no samples yet).
  bool begin();

  bool accepts(const SampleBuffer& sample) const override;
  bool encode(const SampleBuffer& sample) override;
  bool idle() override;
  std::chrono::milliseconds idleInterval() const override { return std::chrono::milliseconds(1000); }
  bool finish() override;
  void abandon() override;

  uint64_t dataBytes() const { return written_ + pendingBytes_; }

 private:
  bool flushPending();
  // Places the first buffer at the session start: the frames to skip in it, or
  // writes the leading zero frames. False on a write error.
  bool lineUp(const SampleBuffer& first, int64_t& skip);
  bool appendZeroFrames(int64_t frames);
  bool refreshHeader();
  void declareWhatIsOnDisk();  // after a failed write

  static constexpr size_t kChunkBytes = 64 * 1024;
  OutputFile& file_;
  WaveFormat format_;
  const WriterSession& session_;
  bool linedUp_ = false;
  std::vector<uint8_t> pending_;  // converted samples not yet written
  size_t pendingBytes_ = 0;
  uint64_t written_ = 0;          // sample bytes on disk
  uint64_t declared_ = 0;         // sample bytes the header counts
  std::chrono::steady_clock::time_point lastRefresh_;
};

}  // namespace trovix
