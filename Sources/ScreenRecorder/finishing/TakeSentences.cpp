#include "ScreenRecorder/finishing/TakeSentences.h"

#include <QString>
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <map>

#include "Platform/system/Log.h"

namespace trovix {

namespace {

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  char small[256];
  va_list again;
  va_copy(again, args);
  int n = std::vsnprintf(small, sizeof small, fmt, args);
  va_end(args);
  std::string out;
  if (n < 0) {
    va_end(again);
    return out;
  }
  if (size_t(n) < sizeof small) {
    out.assign(small, size_t(n));
  } else {
    out.resize(size_t(n));
    std::vsnprintf(out.data(), size_t(n) + 1, fmt, again);
  }
  va_end(again);
  return out;
}

std::string join(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += separator;
    out += items[i];
  }
  return out;
}

std::string upperFirst(const std::string& text) {
  QString s = QString::fromStdString(text);
  if (s.isEmpty()) return text;
  const char32_t first = s.at(0).isHighSurrogate() && s.size() > 1 ? QChar::surrogateToUcs4(s.at(0), s.at(1))
                                                                    : char32_t(s.at(0).unicode());
  const qsizetype width = first > 0xffff ? 2 : 1;
  return (s.left(width).toUpper() + s.mid(width)).toStdString();
}

// Seconds as a whole number, never negative; what cannot be written is 0.
int64_t wholeSeconds(double seconds) {
  if (!(seconds > 0)) return 0;
  return int64_t(std::round(std::min(seconds, 1e15)));
}

// Width × height, as large as can be when it does not fit.
int64_t pixels(int64_t width, int64_t height) {
  int64_t product;
  if (__builtin_mul_overflow(width, height, &product)) return std::numeric_limits<int64_t>::max();
  return product;
}

constexpr int64_t kLargeCameraPixels = 4'147'200;   // twice 1920 × 1080
constexpr int64_t kLargeScreenPixels = 2'073'601;   // above 1920 × 1080

}  // namespace

std::string naturalList(const std::vector<std::string>& items, std::string_view conjunction) {
  if (items.empty()) return {};
  if (items.size() == 1) return items.front();
  std::vector<std::string> head(items.begin(), items.end() - 1);
  return join(head, ", ") + " " + std::string(conjunction) + " " + items.back();
}

std::string frameLossRemedy(const FrameLossContext& context) {
  std::vector<std::string> advice;
  std::vector<std::string> large;
  for (const auto& camera : context.cameras) {
    if (camera.frameWidth >= 1 && camera.frameHeight >= 1 &&
        pixels(camera.frameWidth, camera.frameHeight) > kLargeCameraPixels) {
      large.push_back(camera.name);
    }
  }
  if (!large.empty()) advice.push_back("switch " + naturalList(large, "and") + " to 1080p");
  if (context.hasScreenInput && context.screenOutputWidth && context.screenOutputHeight &&
      pixels(*context.screenOutputWidth, *context.screenOutputHeight) >= kLargeScreenPixels) {
    advice.push_back("capture a smaller part of the screen");
  }
  if (large.empty() && context.cameras.size() >= 2) advice.push_back("use fewer cameras");
  if (context.hasScreenInput && context.screenFrameRate >= 31) advice.push_back("set the screen to 30 fps");
  if (advice.empty()) return {};
  return "To keep every frame, " + naturalList(advice, "or") + ".";
}

std::optional<PictureReport> pictureReport(const RecordingCameraSnapshot& camera) {
  if (camera.frames < 1) return std::nullopt;
  if (camera.frozen.empty() && !camera.stoppedAt) return std::nullopt;
  std::vector<std::string> stretches;
  for (const FrozenStretch& s : camera.frozen) {
    stretches.push_back(format("%.2f–%s", s.from, s.to ? format("%.2f", *s.to).c_str() : "end"));
  }
  const std::string stopped = camera.stoppedAt ? format("%.2f", *camera.stoppedAt) : "–";
  static const Log healthLog("audio-health");
  healthLog.error("camera picture on %s: froze %s · stopped at %s", camera.label.c_str(), join(stretches, ", ").c_str(),
                  stopped.c_str());
  return PictureReport{camera.label, camera.frozen, camera.stoppedAt};
}

std::string stallSentence(const PictureReport& report) {
  std::vector<std::string> parts;
  if (!report.frozen.empty()) {
    std::vector<std::string> stretches;
    for (size_t i = 0; i < report.frozen.size() && i < 3; ++i) {
      const FrozenStretch& s = report.frozen[i];
      stretches.push_back("from " + takeTimecode(s.from) + " to " +
                          (s.to ? takeTimecode(*s.to) : std::string("the end of the recording")));
    }
    std::string froze = "froze " + join(stretches, ", and ");
    if (report.frozen.size() > 3) froze += ", and " + std::to_string(report.frozen.size() - 3) + " more times";
    parts.push_back(std::move(froze));
  }
  if (report.stoppedAt) parts.push_back("stopped sending a picture at " + takeTimecode(*report.stoppedAt));
  return upperFirst(report.label) + " " + join(parts, ", and ") + ".";
}

std::optional<std::string> windowResizeNote(bool wasWindowCapture, std::optional<WindowSize> atStart,
                                            std::optional<WindowSize> now) {
  if (!wasWindowCapture || !atStart || !now) return std::nullopt;
  for (double v : {atStart->width, atStart->height, now->width, now->height}) {
    // A size that cannot be written says nothing useful.
    if (!std::isfinite(v) || std::fabs(v) > 1e12) return std::nullopt;
  }
  if (!(std::fabs(atStart->width - now->width) > 4.0 || std::fabs(atStart->height - now->height) > 4.0)) {
    return std::nullopt;
  }
  return format(
      "The window changed size during recording (%lld×%lld → %lld×%lld). The video keeps the dimensions it started "
      "with, so the picture was scaled to fit.",
      (long long)atStart->width, (long long)atStart->height, (long long)now->width, (long long)now->height);
}

std::string screenDropSummary(const std::vector<double>& dropTimes, const std::string& lastScreenBeatSummary) {
  std::string text;
  if (dropTimes.empty()) {
    text = "last take dropped no screen frames";
  } else {
    const auto [lo, hi] = std::minmax_element(dropTimes.begin(), dropTimes.end());
    long early = 0;
    std::map<int64_t, long> buckets;
    for (double t : dropTimes) {
      if (t < 3.0) ++early;
      const double k = std::trunc(t / 10.0);
      buckets[std::isfinite(k) ? int64_t(std::clamp(k, 0.0, 1e15)) : 0] += 1;
    }
    std::vector<std::string> bucketTexts;
    for (const auto& [k, count] : buckets) {
      bucketTexts.push_back(format("%lld–%llds: %ld", (long long)(10 * k), (long long)(10 * k + 10), count));
    }
    text = format("last take dropped %ld screen frames · first at %.2fs, last at %.2fs · %ld in the first 3s · %s",
                  long(dropTimes.size()), *lo, *hi, early, join(bucketTexts, ", ").c_str());
  }
  if (!lastScreenBeatSummary.empty()) text += " · " + lastScreenBeatSummary;
  return text;
}

std::string screenBeatSummary(int64_t screenFrameRate, int64_t repeated, int64_t leftOut, int64_t skipped) {
  if (screenFrameRate > 30) {
    return format("on a %lld fps grid, no copies: %lld left out", (long long)screenFrameRate, (long long)leftOut);
  }
  return format("on a %lld fps beat: %lld repeated, %lld left out, %lld skipped while the writer was behind",
                (long long)screenFrameRate, (long long)repeated, (long long)leftOut, (long long)skipped);
}

std::string finishFailureEntry(const std::string& label, const std::optional<std::string>& errorDescription) {
  return label + " (" + (errorDescription ? *errorDescription : std::string("unknown error")) + ")";
}

std::string timelineFailureSentence(std::string_view editor, const std::string& errorDescription) {
  static const Log healthLog("audio-health");
  healthLog.error("timeline file not written: %s", errorDescription.c_str());
  std::string name = editor == "finalCut" ? "Final Cut" : editor == "resolve" ? "Resolve" : "Premiere";
  return "The timeline file for " + name + " couldn't be saved (" + errorDescription + "). Every track was.";
}

std::string audioTrackName(AudioTrackRole role, bool captureSystemAudioForDaw, const std::filesystem::path& file) {
  switch (role) {
    case AudioTrackRole::Microphone:
      return "microphone";
    case AudioTrackRole::SystemOrVirtualInput:
      return captureSystemAudioForDaw ? "computer audio" : "virtual input";
    case AudioTrackRole::ExtraInput:
      break;
  }
  return file.stem().string();
}

std::string takeTimecode(double seconds) {
  const int64_t total = wholeSeconds(seconds);
  if (total < 3600) return format("%lld:%02lld", (long long)(total / 60), (long long)(total % 60));
  return format("%lld:%02lld:%02lld", (long long)(total / 3600), (long long)(total / 60 % 60),
                (long long)(total % 60));
}

}  // namespace trovix
