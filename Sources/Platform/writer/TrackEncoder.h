#pragma once
#include <chrono>
#include <optional>

#include "Platform/media/SampleBuffer.h"
#include "Platform/writer/AssetWriter.h"

namespace trovix {

// The writer-thread half of one input: turns queued samples into file data.
// Every call comes from the input's own worker thread. A method that returns
// false has put the reason into `error()`; the writer then fails.
class TrackEncoder {
 public:
  virtual ~TrackEncoder() = default;
  // Checked on the appending thread before a sample is queued: cheap, no locks.
  virtual bool accepts(const SampleBuffer& sample) const = 0;
  virtual bool encode(const SampleBuffer& sample) = 0;
  // No sample came for `idleInterval()`; WAV files refresh their header here.
  virtual bool idle() { return true; }
  virtual std::chrono::milliseconds idleInterval() const { return std::chrono::milliseconds(0); }
  // The input ended: flush everything still held.
  virtual bool finish() = 0;
  // The writer stops without finishing (cancelled or dropped while writing).
  virtual void abandon() {}

  const std::optional<PlatformError>& error() const { return error_; }

 protected:
  bool failWith(PlatformError e) {
    if (!error_) error_ = std::move(e);
    return false;
  }
  std::optional<PlatformError> error_;
};

}  // namespace trovix
