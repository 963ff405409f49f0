#pragma once
#include <QString>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ScreenRecorder/finishing/DiskSpace.h"

namespace trovix {

class AssetWriter;
class ScreenRecorderManager;

// Watches a running take for what must not wait for its stop: every second it
// looks at the writers and, off the main thread, at the room left on the
// take's disk. A writer that failed is told at once, by its track; a disk too
// full to finish every file (or a writer that ran out of room) ends the take
// as a stop does, so every movie still gets its index and every WAV its
// header, and says so in one sentence. A disk whose size is unknown is never
// judged full; only a writer that runs out of room on it ends the take.
struct TakeFaultWatch {
  static constexpr double kIntervalSeconds = 1.0;
  // Two looks at the disk closer together than this (after a stall, with an
  // encoder's burst between them) measure no fill rate on their own: the next
  // look measures from the earlier one.
  static constexpr double kShortestRateSpanSeconds = kIntervalSeconds / 2;
  // From the start of a take until the watch knows how fast its disk fills:
  // its first look has nothing to compare with, its second has.
  static constexpr double kSecondsUntilFillMeasured = 2 * kIntervalSeconds;

  // A take has started: the watch begins (it ends by itself with the take).
  static void start(ScreenRecorderManager& recorder);
  // One look (what the timer runs).
  static void tick(ScreenRecorderManager& recorder);

  // The folder a take whose screen movie is `videoURL` writes to.
  static std::filesystem::path folderOf(const QString& videoURL);
  // What a take about to start with `writers` (its screen movie `screen`, at
  // `screenRate` frames a second, or none) writes until the watch knows how
  // fast its disk fills.
  static StartingNeeds startingNeeds(const std::vector<std::shared_ptr<AssetWriter>>& writers,
                                     const AssetWriter* screen, double screenRate);
  // The disk holding `folder`, read as the watch reads it, when it has too
  // little room for a take with `needs` to start and finish every file:
  // nothing when there is room, or its room is unknown or cannot be read.
  // Blocking: never on the main thread.
  static std::optional<DiskSpace> diskTooFullToStart(const std::filesystem::path& folder, const StartingNeeds& needs);

  // How the room on a disk is read; tests put in their own (empty: the real
  // disk). Process-wide.
  using DiskQuery = std::function<std::optional<DiskSpace>(const std::filesystem::path& folder)>;
  static void setDiskQuery(DiskQuery query);
};

}  // namespace trovix
