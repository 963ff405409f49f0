#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

#include "ScreenRecorder/finishing/WavFileOps.h"

namespace trovix {

// What became of one padding.
struct PaddingResult {
  enum class Outcome {
    Padded,     // the file now starts with the silence
    Unchanged,  // nothing to do (gap too small, not finite, or under one frame)
    Failed,     // the file could not be padded; it is left exactly as it was
  };
  Outcome outcome = Outcome::Unchanged;
  int64_t padBytes = 0;  // zero bytes put in front of the samples (Padded)
  std::string reason;    // what went wrong (Failed), e.g. "couldn't write the padded copy: No space left on device"
};

// Puts `gapSeconds` of silence in front of the samples of the WAV file at
// `path`, so that it starts at the take's common start. The file is rewritten
// through a temporary file in the same folder that then takes its place: it
// is either fully padded or left byte for byte as it was, and no temporary
// file remains. Gaps of 0.01 s or less and gaps that are not finite change
// nothing.
PaddingResult padWavFileWithLeadingSilence(const std::filesystem::path& path, double gapSeconds,
                                           WavFileOps& ops = WavFileOps::system());

}  // namespace trovix
