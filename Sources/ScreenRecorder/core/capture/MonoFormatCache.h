#pragma once
#include <map>
#include <mutex>
#include <utility>

#include "Platform/media/SampleBuffer.h"

namespace trovix {

// Mono stream descriptions, made once per sample rate and sample kind and
// shared by every extraction of the process. Entries are never removed, so a
// returned pointer stays valid for the life of the process.
class MonoFormatCache {
 public:
  struct Key {
    double sampleRate;
    bool isFloat;
    friend auto operator<=>(const Key&, const Key&) = default;
  };

  static MonoFormatCache& shared();

  // 32-bit float or 16-bit signed integer, one channel, packed. Nothing for a
  // rate that is not a positive finite number.
  const FormatDescription* formatDescription(double sampleRate, bool isFloat);

 private:
  std::mutex lock_;
  std::map<Key, FormatDescription> cache_;
};

}  // namespace trovix
