#pragma once
#include <pulse/pulseaudio.h>

#include <memory>
#include <string>
#include <vector>

#include "Platform/audio_hw/AudioHardware.h"
#include "Platform/linux/pulse/PulseConnection.h"

namespace trovix {

// Where an I/O proc reads and plays: the device's input (a source, or a sink's
// monitor) and its output (a sink), either may be absent.
struct PulseIOProcRoute {
  AudioObjectID device = AudioHardware::kUnknownObject;
  std::string inputSource;
  uint32_t inputChannels = 0;
  std::string outputSink;
  uint32_t outputChannels = 0;
  uint32_t rate = 48000;
  uint32_t framesPerCycle = 480;
};

// One I/O proc on the sound server: a record stream on the device's input and
// a playback stream on its output. A cycle is `framesPerCycle` frames: with an
// input, each cycle runs when that much has been recorded and its output is
// played; without one, cycles run as the playback stream asks for data. Cycles
// run on the connection's thread with its lock held and use buffers made at
// start, so a cycle never allocates; holding the lock is also what lets stop
// wait for a cycle in progress.
class PulseIOProc : public std::enable_shared_from_this<PulseIOProc> {
 public:
  PulseIOProc(std::shared_ptr<PulseConnection> connection, AudioHardware::IOProc proc, void* clientData)
      : connection_(std::move(connection)), proc_(proc), clientData_(clientData) {}
  ~PulseIOProc();
  PulseIOProc(const PulseIOProc&) = delete;
  PulseIOProc& operator=(const PulseIOProc&) = delete;

  // Off the connection's thread; false when a stream could not be opened.
  bool start(const PulseIOProcRoute& route);
  // After stop returns no cycle runs. On the connection's thread (from inside
  // the proc) the current cycle is the last and the streams close right after.
  void stop();
  bool isRunning() const { return running_; }  // connection lock

 private:
  pa_stream* openStream(bool record, const std::string& device, uint32_t channels);
  void closeStreams();
  void recorded();
  void playbackWants(size_t bytes);
  void runCycle(bool withInput);
  void writeOutput();

  std::shared_ptr<PulseConnection> connection_;
  AudioHardware::IOProc proc_;
  void* clientData_;
  PulseIOProcRoute route_;

  // Connection lock.
  pa_stream* record_ = nullptr;
  pa_stream* playback_ = nullptr;
  bool running_ = false;
  std::vector<float> input_;
  std::vector<float> output_;
  size_t inputFilled_ = 0;  // frames
  double sampleTime_ = 0;
};

}  // namespace trovix
