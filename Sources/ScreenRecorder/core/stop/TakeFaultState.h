#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <set>

#include "Platform/dispatch/SerialQueue.h"
#include "Platform/writer/AssetWriter.h"

namespace trovix {

// What the take's fault watch remembers between its looks. Main thread only.
struct TakeFaultState {
  // Runs while a take runs.
  std::shared_ptr<QueueTimer> timer;
  // Counts takes: a look at the disk that comes back after its take ended is
  // dropped.
  uint64_t take = 0;
  bool lookingAtDisk = false;
  // The previous look the fill rate is measured from: when it read the disk
  // (host nanoseconds) and the room left then.
  std::optional<std::pair<int64_t, uint64_t>> lastLook;
  // Bytes per second the disk is filling, from the last looks.
  double fillBytesPerSecond = 0;
  // Writers whose failure the user has been told about in this take.
  std::set<const AssetWriter*> toldFailed;
  // The take is being ended by the watch.
  bool ending = false;
};

}  // namespace trovix
