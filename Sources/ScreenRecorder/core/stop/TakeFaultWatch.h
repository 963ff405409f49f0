#pragma once
#include <filesystem>
#include <functional>
#include <optional>

#include "ScreenRecorder/finishing/DiskSpace.h"

namespace trovix {

class ScreenRecorderManager;

// Watches a running take for what must not wait for its stop: every second it
// looks at the writers and, off the main thread, at the room left on the
// take's disk. A writer that failed is told at once, by its track; a disk too
// full to finish every file (or a writer that ran out of room) ends the take
// as a stop does, so every movie still gets its index and every WAV its
// header, and says so in one sentence.
struct TakeFaultWatch {
  static constexpr double kIntervalSeconds = 1.0;

  // A take has started: the watch begins (it ends by itself with the take).
  static void start(ScreenRecorderManager& recorder);
  // One look (what the timer runs).
  static void tick(ScreenRecorderManager& recorder);

  // How the room on a disk is read; tests put in their own (empty: the real
  // disk). Process-wide.
  using DiskQuery = std::function<std::optional<DiskSpace>(const std::filesystem::path& folder)>;
  static void setDiskQuery(DiskQuery query);
};

}  // namespace trovix
