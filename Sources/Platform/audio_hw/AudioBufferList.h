#pragma once
#include <array>
#include <cstdint>

namespace trovix {

// One buffer of an I/O cycle: interleaved 32-bit float samples.
struct AudioBuffer {
  uint32_t numberChannels = 0;
  uint32_t dataByteSize = 0;
  void* data = nullptr;
};

// The buffers of one direction of an I/O cycle, one per stream. Fixed capacity
// so a cycle never allocates.
struct AudioBufferList {
  static constexpr uint32_t kMaxBuffers = 8;
  uint32_t numberBuffers = 0;
  std::array<AudioBuffer, kMaxBuffers> buffers{};
};

// When an I/O cycle happens: the device's sample position and the host clock.
struct AudioTimeStamp {
  double sampleTime = 0;  // frames since the device started running
  int64_t hostNanos = 0;
};

}  // namespace trovix
