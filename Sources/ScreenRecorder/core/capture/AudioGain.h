#pragma once
#include "Platform/media/SampleBuffer.h"

namespace trovix {

struct GainResult {
  Ref<SampleBuffer> buffer;  // the buffer given, its samples changed in place
  float level = 0;           // 0 … 1 over -60 … 0 dBFS of the peak after gain
};

// Scales a linear-PCM buffer in place by `gainDB`, never letting a boost push
// the peak above `ceilingFraction` of full scale (a boost that would have to
// be a cut leaves the samples alone), and measures the level. Silence and
// unity gain leave the data untouched. Reads 32-bit float or 16-bit integer
// samples; a buffer in any other layout is left untouched with level 0.
GainResult applyGain(const Ref<SampleBuffer>& buffer, double gainDB, double ceilingFraction);

// The meter reading of a peak given as a fraction of full scale: a linear
// scale over -60 dBFS … 0 dBFS, clamped to 0 … 1.
float levelFromPeak(double peak);

}  // namespace trovix
