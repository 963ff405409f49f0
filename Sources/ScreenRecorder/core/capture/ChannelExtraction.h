#pragma once
#include <cstdint>

#include "Platform/media/SampleBuffer.h"

namespace trovix {

// Copies channel `channel` (0-based) of an interleaved linear-PCM buffer of
// `totalChannels` channels into a new mono buffer with the same start time
// (and the same drops before it), each sample lasting 1/`sampleRate` s. Accepts little-endian interleaved
// 32-bit float or 16-bit integer samples. Returns nothing (and counts a
// refused buffer) for anything else, for a channel outside the buffer, and for
// a buffer whose own format disagrees with `totalChannels`: copying with the
// wrong stride would write another channel's audio, or a mix of channels.
Ref<SampleBuffer> extractMonoChannel(int channel, int totalChannels, const SampleBuffer& buffer, double sampleRate);

// Buffers refused by extractMonoChannel since the process started.
int64_t refusedExtractionCount();

}  // namespace trovix
