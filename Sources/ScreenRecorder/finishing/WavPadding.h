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
// nothing. A pad of more than `maxPadBytes` (what the take's length can need;
// a header with an absurd rate or frame size asks for far more) is refused
// before anything is written.
PaddingResult padWavFileWithLeadingSilence(const std::filesystem::path& path, double gapSeconds,
                                           WavFileOps& ops = WavFileOps::system(), double maxPadBytes = 4.0e18);

// The temporary files padding makes: ".padding-" and eight lower-case hex
// digits, in the padded file's folder.
bool isPaddingTemporaryName(const std::string& fileName);

// Removes the padding temporary files left in `folder` by a padding that
// never finished (the process died). Only regular files whose name has that
// exact pattern and that no padding holds open (each padding keeps a lock on
// its file) are removed; anything else is left alone. Returns how many went.
int removeStalePaddingFiles(const std::filesystem::path& folder);

}  // namespace trovix
