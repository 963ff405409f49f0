#include "ScreenRecorder/core/capture/MonoFormatCache.h"

#include <cmath>

namespace trovix {

MonoFormatCache& MonoFormatCache::shared() {
  static auto* cache = new MonoFormatCache();  // outlives every capture queue
  return *cache;
}

const FormatDescription* MonoFormatCache::formatDescription(double sampleRate, bool isFloat) {
  std::lock_guard lock(lock_);
  Key key{sampleRate, isFloat};
  if (auto it = cache_.find(key); it != cache_.end()) return &it->second;
  if (!std::isfinite(sampleRate) || sampleRate <= 0) return nullptr;
  AudioFormat f = isFloat ? AudioFormat::float32(sampleRate, 1) : AudioFormat::int16(sampleRate, 1);
  auto [it, inserted] = cache_.emplace(key, FormatDescription::forAudio(f));
  return &it->second;
}

}  // namespace trovix
