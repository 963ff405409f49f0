#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/statvfs.h>

#include "Platform/media/PlatformError.h"

namespace trovix {

// The room left on the disk a take is written to, and how much of it ending
// the take needs.

struct DiskSpace {
  // What an ordinary user may still write; nothing when the file system
  // reports no size (a FUSE mount whose backend gives none, such as a
  // desktop's network folders): its room is unknown, not zero.
  std::optional<uint64_t> availableBytes;
  std::string name;  // the disk as the sentences name it
};

// The disk holding `folder`: its room (statvfs) and its name (its label, else
// where it is mounted). Blocking: never on the main thread. Nothing when the
// folder cannot be looked at.
std::optional<DiskSpace> readDiskSpace(const std::filesystem::path& folder);
// The room in a statvfs reading of the disk `name`: unknown when it reports
// no blocks at all.
DiskSpace diskSpaceFrom(const struct statvfs& reading, std::string name);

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

// What a take about to start will write.
struct StartingNeeds {
  double movieSamplesPerSecond = 0;  // as in FinishingNeeds
  double bytesPerSecond = 0;         // every writer's stated rate together
  // From the start until the take's watch has measured how fast the disk
  // fills: until then it counts on no filling at all.
  double secondsUntilMeasured = 0;
};

// The bytes a take must find on its disk to start: what it writes until its
// watch knows the fill rate, and what ending it from there needs at that rate.
uint64_t bytesToStart(const StartingNeeds& needs);

// A writer failed because its disk is full (or the user's quota is used up).
bool isDiskFullError(const PlatformError& error);

// The take was ended because its disk `name` is almost full (or, `full`, has
// run out of room already).
std::string diskFullSentence(const std::string& name, bool full);

// A take was not started because its disk `name` has too little room to
// record and finish every file.
std::string diskTooFullToStartSentence(const std::string& name);

// A writer failed during the take for another reason; `label` names its
// track. `others` (what it says of the other tracks once one of them stopped
// too) stands in for "the other tracks are unaffected".
std::string writerFailedSentence(const std::string& label, const std::string& reason,
                                 const std::optional<std::string>& others = std::nullopt);

}  // namespace trovix
