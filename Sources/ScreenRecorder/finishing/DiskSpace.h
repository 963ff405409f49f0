#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "Platform/media/PlatformError.h"

namespace trovix {

// The room left on the disk a take is written to, and how much of it ending
// the take needs.

struct DiskSpace {
  uint64_t availableBytes = 0;  // what an ordinary user may still write
  std::string name;             // the disk as the sentences name it
};

// The disk holding `folder`: its room (statvfs) and its name (its label, else
// where it is mounted). Blocking: never on the main thread. Nothing when the
// folder cannot be looked at.
std::optional<DiskSpace> readDiskSpace(const std::filesystem::path& folder);

// What ending a running take still writes.
struct FinishingNeeds {
  double elapsedSeconds = 0;          // since the take's common start
  double movieSamplesPerSecond = 0;   // every movie track's samples (frames, audio packets) together
  double fillBytesPerSecond = 0;      // how fast the disk is filling now
};

// Each movie writes its sample tables when it is finished: at most this many
// bytes per sample (sizes, times, chunk offsets).
inline constexpr double kIndexBytesPerSample = 16;
// From one look at the disk to files closed: the next look, the stop, the
// writers draining their queues.
inline constexpr double kSecondsToFinish = 3;
// Room kept besides, for what the estimate misses (the file system's own
// blocks, the timeline file).
inline constexpr uint64_t kFinishMarginBytes = 4 * 1024 * 1024;

// The bytes the take must still find on its disk to end with every file whole.
uint64_t bytesToFinish(const FinishingNeeds& needs);

// A writer failed because its disk is full (or the user's quota is used up).
bool isDiskFullError(const PlatformError& error);

// The take was ended because its disk `name` is almost full (or, `full`, has
// run out of room already).
std::string diskFullSentence(const std::string& name, bool full);

// A writer failed during the take for another reason; `label` names its
// track. `others` (what it says of the other tracks once one of them stopped
// too) stands in for "the other tracks are unaffected".
std::string writerFailedSentence(const std::string& label, const std::string& reason,
                                 const std::optional<std::string>& others = std::nullopt);

}  // namespace trovix
