// The one-line text of a relay snapshot.
#include <QDateTime>
#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "ScreenRecorder/audio_routing/SystemAudioRelay.h"

namespace trovix {

namespace {

std::string formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));

std::string formatted(const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return n < 0 ? std::string() : std::string(text, size_t(std::min<int>(n, int(sizeof text) - 1)));
}

}  // namespace

std::string SystemAudioRelay::Telemetry::summary() const {
  const double sr = sampleRate;
  auto ms = [sr](int64_t frames) { return sr > 0 ? double(frames) / sr * 1000 : 0.0; };
  const std::string dot = " \u00b7 ";
  const std::string low = fillLow == std::numeric_limits<int64_t>::max()
                              ? std::string("\u2014")
                              : formatted("%lld (%.0fms)", (long long)fillLow, ms(fillLow));

  std::string s = formatted("target %lld (%.0fms)", (long long)targetFrames, ms(targetFrames)) + dot +
                  formatted("now %lld (%.0fms)", (long long)fillNow, ms(fillNow)) + dot + "low " + low + dot +
                  formatted("high %lld", (long long)fillHigh);
  if (sr > 0 && fillHigh >= 1) s += formatted(" at %.1fs", double(fillHighAtFrame) / sr);
  s += dot + formatted("%lld underruns, %lld overruns", (long long)underruns, (long long)overruns);
  s += dot + std::to_string(skips) + " skips";
  if (sr > 0 && firstSkipAtFrame >= 0) {
    s += formatted(" (%.1fs\u2013%.1fs)", double(firstSkipAtFrame) / sr, double(lastSkipAtFrame) / sr);
  }
  s += ", " + std::to_string(repeats) + " repeats, " + std::to_string(reprimes) + " primes";
  if (lowLatency) s += dot + "LOW LATENCY";
  s += dot + "buffers " + std::to_string(sourceBufferFrames) + "/" + std::to_string(outputBufferFrames) +
       " (device allows " + sourceRange + ")";
  if (grows >= 1) s += dot + "grew " + std::to_string(grows) + "x";
  s += dot + "cycle in " + std::to_string(sourceCycleFrames) + "/out " + std::to_string(outputCycleFrames);
  s += formatted(" \u00b7 %.0fs @%.1fk", seconds, sr / 1000);
  if (startedAt) {
    const auto msecs = std::chrono::duration_cast<std::chrono::milliseconds>(startedAt->time_since_epoch()).count();
    s += " from " + QDateTime::fromMSecsSinceEpoch(msecs).toString(QStringLiteral("HH:mm:ss")).toStdString();
  }
  s += dot + "out to " + destination;
  return s;
}

}  // namespace trovix
