#pragma once
#include "Platform/media/SampleBuffer.h"

namespace trovix {

// Where a frame grid (the screen pacer, a camera write queue) delivers its
// re-timed samples: a writer's video input, or a recording fake in tests.
// Both calls must be cheap and must never block.
class FrameSink {
 public:
  virtual ~FrameSink() = default;
  virtual bool isReadyForMoreMediaData() const = 0;
  virtual bool append(const Ref<SampleBuffer>& sample) = 0;
};

}  // namespace trovix
