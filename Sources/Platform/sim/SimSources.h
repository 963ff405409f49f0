#pragma once
#include <memory>

#include "Platform/sim/SimCaptureBackend.h"
#include "Platform/sim/SimTicker.h"

namespace trovix {

// The sources of a running simulated session. Each runs on a queue of its own
// and stops (waiting for a tick in progress) through SimTicker::stop.
struct SimSources {
  // 10 ms buffers of the device's signal in the output's settings (default:
  // 48 kHz float32 interleaved, the device's input channels), stamped with the
  // presentation time of their first frame at the sample rate's timescale.
  static std::shared_ptr<SimTicker> startAudio(std::shared_ptr<SimWorld> world, std::shared_ptr<SimAudioDevice> device,
                                               std::shared_ptr<SimAudioDataOutput> output);
  // One frame per active minimum frame duration of the camera, NV12 of the
  // active format's size (or the output's pixel format), stamped at the
  // instant of capture.
  static std::shared_ptr<SimTicker> startCamera(std::shared_ptr<SimWorld> world, std::shared_ptr<SimCamera> camera,
                                                std::shared_ptr<SimVideoDataOutput> output);
};

}  // namespace trovix
