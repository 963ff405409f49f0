#pragma once
#include <pulse/pulseaudio.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/capture/CaptureBackend.h"
#include "Platform/linux/pulse/PulseConnection.h"
#include "Platform/linux/pulse/SourceTimeline.h"
#include "Platform/linux/pulse/StampedAudioBuffers.h"

namespace trovix {

class PulseAudioCaptureDevice;

// One record stream on a source, unmixed (the source's own channels and
// channel map, float32), shared by every capture of that source at one rate.
// Every frame it reads gets one host time from one timeline (the server's
// timing reports and when the audio arrived, see SourceTimeline; a sink's
// monitor by its reports alone), so all captures of a source carry the same
// stamps for the same audio.
//
// Its callbacks run on the server connection's thread; attach and detach take
// the connection's lock, so a reader never calls a tap after detach returned.
class PulseSourceReader {
 public:
  // What a capture of the source receives, on the connection's thread.
  class Tap {
   public:
    virtual ~Tap() = default;
    // `count` frames of the source's channels (nullptr: a hole, silence of
    // that length); the first is at host frame `firstFrame` (frames at the
    // reader's rate since the host clock's zero). Frames follow one another:
    // the next call's first frame is this one's end, give or take the few
    // frames by which the stamps follow the source's clock, unless `before`
    // says that audio went missing before them.
    virtual void frames(const float* data, size_t count, int64_t firstFrame, StampBreak before) = 0;
    // Audio that never came: `count` frames from host frame `firstFrame`,
    // right after the last frames given (a take's stop found the source
    // delivering nothing). Frames may follow later, after a loss.
    virtual void lost(int64_t firstFrame, int64_t count) = 0;
    // The stream ended without being asked (the source went away, the server
    // failed). No frames follow.
    virtual void failed(const PlatformError& error) = 0;
  };

  // The readers of one connection, one per source and rate. Used under the
  // connection's lock.
  class Registry {
   public:
    std::shared_ptr<PulseSourceReader> readerFor(const std::shared_ptr<PulseConnection>& connection,
                                                 const std::shared_ptr<PulseAudioCaptureDevice>& device,
                                                 uint32_t rate);

   private:
    std::map<std::pair<std::string, uint32_t>, std::weak_ptr<PulseSourceReader>> readers_;
  };

  PulseSourceReader(std::shared_ptr<PulseConnection> connection, std::shared_ptr<PulseAudioCaptureDevice> device,
                    uint32_t rate);
  ~PulseSourceReader();
  PulseSourceReader(const PulseSourceReader&) = delete;
  PulseSourceReader& operator=(const PulseSourceReader&) = delete;

  // With the connection locked, off its thread: adds the tap, connecting the
  // stream first if no other tap runs it, and waits until the server runs it.
  // The tap receives frames from the next read on.
  bool attach(Tap* tap, PlatformError* error);
  // With the connection locked: the tap receives nothing more. The last tap
  // to leave disconnects the stream.
  void detach(Tap* tap);
  // With the connection locked: audio in hand that waits for its verdict is
  // judged on what is known and read to the taps now, and audio the source
  // has not delivered up to the server's last word is given as lost.
  void letGo();

  // False once the stream failed: a new capture needs a new reader.
  bool usable() const { return !failed_; }
  uint32_t channels() const { return channels_; }
  uint32_t rate() const { return rate_; }

 private:
  bool connect(PlatformError* error);
  void disconnect();
  void streamState();
  void readable(size_t bytes);
  void timingReport();
  void askTiming();
  void armTimer();
  void timerFired();
  void deliver();

  std::shared_ptr<PulseConnection> connection_;
  std::shared_ptr<PulseAudioCaptureDevice> device_;
  uint32_t rate_;
  uint32_t channels_;

  // Connection lock.
  pa_stream* stream_ = nullptr;
  bool failed_ = false;
  std::vector<Tap*> taps_;

  // Connection's thread only (or with the connection locked).
  SourceTimeline timeline_;
  int64_t dropped_ = 0;      // frames dropped from the stream's queue since it connected
  int64_t chunkRead_ = 0;    // of the chunk in front of the queue, frames read to the taps
  pa_operation* timing_ = nullptr;   // a timing report asked for
  pa_time_event* timer_ = nullptr;  // judges what waits and asks, every 10 ms while the stream runs
};

}  // namespace trovix
