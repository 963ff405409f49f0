#include "ScreenRecorder/core/capture/PictureWatch.h"

namespace trovix {

std::optional<uint64_t> PictureWatch::fingerprint(const PixelBuffer& pixels) {
  pixels.lockForReading();
  const PixelBuffer::Plane& p = pixels.plane(0);
  const uint8_t* base = p.base;
  const int64_t width = p.width, height = p.height, bytesPerRow = p.bytesPerRow;
  if (!base || width < 1 || height < 1 || bytesPerRow < width) {
    pixels.unlockForReading();
    return std::nullopt;
  }
  const int64_t rowSpan = width * (bytesPerRow / width);
  uint64_t hash = 14695981039346656037ull;
  for (int64_t i = 0; i < 18; ++i) {
    const uint8_t* row = base + ((2 * i + 1) * height / 36) * bytesPerRow;
    for (int64_t j = 1; j < 64; j += 2) {
      hash ^= row[j * rowSpan / 64];
      hash *= 1099511628211ull;
    }
  }
  pixels.unlockForReading();
  return hash;
}

void PictureWatch::begin(const MediaTime& start) {
  std::lock_guard lock(lock_);
  start_ = start;
  fingerprint_.reset();
  lastChange_ = 0;
  lastFrame_.reset();
  stretches_.clear();
}

void PictureWatch::record(const SampleBuffer& frame) {
  const MediaTime pts = frame.presentationTime;
  std::optional<uint64_t> fp;
  if (frame.pixelBuffer) fp = fingerprint(*frame.pixelBuffer);
  std::lock_guard lock(lock_);
  if (!start_.isValid() || !pts.isNumeric()) return;
  const double t = (pts - start_).seconds();
  lastFrame_ = t;
  if (fp && fingerprint_ && *fp == *fingerprint_) return;
  fingerprint_ = fp;
  if (t - lastChange_ >= kStillSeconds) stretches_.emplace_back(lastChange_, t);
  lastChange_ = t;
}

std::optional<PictureWatch::Stall> PictureWatch::stall(const MediaTime& now) {
  std::lock_guard lock(lock_);
  if (!start_.isValid()) return std::nullopt;
  const double t = (now - start_).seconds();
  if (!(t - lastChange_ >= kStillSeconds)) return std::nullopt;
  if (!lastFrame_) return Stall{Stall::Kind::nothingYet, 0};
  if (t - *lastFrame_ >= kStillSeconds) return Stall{Stall::Kind::stopped, *lastFrame_};
  return Stall{Stall::Kind::frozen, lastChange_};
}

PictureWatch::Report PictureWatch::take(const MediaTime& end) {
  std::vector<Stretch> list;
  Report report;
  {
    std::lock_guard lock(lock_);
    list.reserve(stretches_.size() + 1);
    for (auto& [from, to] : stretches_) list.push_back({from, to});
    if (start_.isValid()) {
      const double endT = (end - start_).seconds();
      const bool stopped = lastFrame_ && endT - *lastFrame_ >= kStillSeconds;
      if (stopped) report.stoppedAt = lastFrame_;
      const double tailEnd = stopped ? *lastFrame_ : endT;
      if (tailEnd - lastChange_ >= kStillSeconds) list.push_back({lastChange_, report.stoppedAt});
    }
    start_ = MediaTime::invalid();
    stretches_.clear();
  }
  // Stretches less than 2 s apart are one stretch.
  for (const Stretch& s : list) {
    if (!report.frozen.empty()) {
      Stretch& kept = report.frozen.back();
      if (kept.to && s.from - *kept.to < kStillSeconds) {
        kept.to = s.to;
        continue;
      }
    }
    report.frozen.push_back(s);
  }
  return report;
}

}  // namespace trovix
