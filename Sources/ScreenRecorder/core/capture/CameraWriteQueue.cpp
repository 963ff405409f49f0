#include "ScreenRecorder/core/capture/CameraWriteQueue.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "Platform/media/Clocks.h"
#include "ScreenRecorder/core/capture/CameraFormatChoice.h"
#include "ScreenRecorder/core/capture/SlotGrid.h"

namespace trovix {

void CameraWriteQueue::begin(const MediaTime& start, int32_t rate) {
  std::lock_guard lock(lock_);
  clearWaiting();
  anchor_ = start;
  rate_ = std::max<int32_t>(rate, 1);
  phase_.reset();
  lastQueuedSlot_ = -1;
  lastWritten_.reset();
  repeated_ = leftOut_ = skipped_ = 0;
  lastLossSlot_.reset();
  calmSlots_ = rate_ >= 4 ? rate_ / 2 : 1;
  frames_ = waited_ = mostWaiting_ = dropped_ = bunched_ = 0;
  lastArrival_.reset();
  lateness_.fill(0);
}

int32_t CameraWriteQueue::beat(const CaptureDevice* device, std::optional<double> cap) {
  if (!device) return 30;
  std::optional<MediaTime> d;
  if (cap) d = cappedFrameDuration(*cap, device->activeFormat());
  if (!d) d = device->activeVideoMinFrameDuration();
  if (!d->isNumeric() || d->value < 1) return 30;
  int64_t rate = std::llround(double(d->timescale) / double(d->value));
  rate = std::max<int64_t>(rate, 1);
  if (rate >= 240) rate = 240;
  return int32_t(rate);
}

void CameraWriteQueue::pushWaiting(Slotted s) {
  waiting_[(head_ + count_) % kCapacity] = std::move(s);
  ++count_;
}

CameraWriteQueue::Slotted CameraWriteQueue::popWaiting() {
  Slotted s = std::move(waiting_[head_]);
  waiting_[head_] = Slotted{};
  head_ = (head_ + 1) % kCapacity;
  --count_;
  return s;
}

void CameraWriteQueue::clearWaiting() {
  while (count_) popWaiting();
  head_ = 0;
}

std::optional<int64_t> CameraWriteQueue::slotFor(const MediaTime& pts) {
  if (!pts.isNumeric() || !anchor_.isNumeric()) return std::nullopt;
  const double x = (pts - anchor_).seconds();
  if (!(x >= 0)) return std::nullopt;
  const double beat = 1.0 / double(rate_);
  if (!phase_) phase_ = SlotGrid::phase(x, beat);
  const auto slot = SlotGrid::slotFor((x - *phase_) / beat, lastQueuedSlot_);
  if (!slot) return std::nullopt;
  lastQueuedSlot_ = *slot;
  return slot;
}

Ref<SampleBuffer> CameraWriteQueue::retimed(const Ref<SampleBuffer>& frame, int64_t slot) const {
  const MediaTime pts = SlotGrid::slotTime(anchor_, phase_, slot, rate_);
  return frame->copyWithNewTiming(pts, MediaTime(1, rate_));
}

CameraWriteQueue::Result CameraWriteQueue::submit(const Ref<SampleBuffer>& frame, FrameSink& input) {
  Result result;
  if (!frame) return result;
  const MediaTime now = Clocks::hostTime();
  const MediaTime pts = frame->presentationTime;
  std::lock_guard lock(lock_);
  ++frames_;
  const double nowSeconds = now.seconds();
  if (lastArrival_ && nowSeconds - *lastArrival_ < 0.008) ++bunched_;
  lastArrival_ = nowSeconds;
  if (pts.isNumeric()) {
    const double late = (now - pts).seconds() * 100.0;
    const int64_t bucket = std::isfinite(late) ? std::clamp<int64_t>(int64_t(std::trunc(late)), 0, 100) : 100;
    ++lateness_[size_t(bucket)];
  }
  if (auto slot = slotFor(pts)) {
    if (count_ == kCapacity) {
      popWaiting();  // the oldest frame is lost to make room
      result.dropped = 1;
      lastLossSlot_ = *slot;
    }
    if (count_ != 0 || !input.isReadyForMoreMediaData()) ++waited_;
    pushWaiting(Slotted{*slot, frame});
    mostWaiting_ = std::max(mostWaiting_, long(count_));
  } else {
    ++leftOut_;
  }
  drain(input, result);
  dropped_ += result.dropped;
  return result;
}

void CameraWriteQueue::drain(FrameSink& input, Result& result) {
  if (!input.isReadyForMoreMediaData()) return;
  while (count_) {
    const int64_t s = waiting_[head_].slot;
    if (lastWritten_) {
      const int64_t l = lastWritten_->slot;
      if (l + 1 < s && lastLossSlot_ && lastQueuedSlot_ - *lastLossSlot_ < calmSlots_) {
        skipped_ += long(s - l - 1);
        lastWritten_->slot = s - 1;
      }
    }
    if (lastWritten_ && lastWritten_->slot + 1 < s) {
      const int64_t l = lastWritten_->slot;
      auto copy = retimed(lastWritten_->frame, l + 1);
      if (copy && input.append(copy)) {
        ++repeated_;
        lastWritten_->slot = l + 1;
      } else {
        lastWritten_->slot = s - 1;  // give up the rest of this gap
      }
    } else {
      Slotted first = popWaiting();
      auto copy = retimed(first.frame, s);
      if (copy && input.append(copy)) {
        ++result.written;
      } else {
        ++result.dropped;
        lastLossSlot_ = lastQueuedSlot_;
      }
      lastWritten_ = std::move(first);
    }
    if (!input.isReadyForMoreMediaData()) return;
  }
}

CameraWriteQueue::Result CameraWriteQueue::flush(FrameSink& input) {
  Result result;
  const double deadline = Clocks::absoluteTime() + 0.5;
  std::unique_lock lock(lock_);
  while (count_) {
    if (Clocks::absoluteTime() >= deadline) break;
    if (!input.isReadyForMoreMediaData()) {
      lock.unlock();
      Clocks::sleepFor(std::chrono::milliseconds(2));
      lock.lock();
      continue;
    }
    drain(input, result);
  }
  result.dropped += long(count_);
  clearWaiting();
  lastWritten_.reset();
  dropped_ += result.dropped;
  return result;
}

void CameraWriteQueue::discard() {
  std::lock_guard lock(lock_);
  clearWaiting();
  lastWritten_.reset();
}

int CameraWriteQueue::percentile(double p) const {
  const long target = long(std::ceil(p * double(frames_)));
  long sum = 0;
  for (size_t i = 0; i < lateness_.size(); ++i) {
    sum += lateness_[i];
    if (sum >= target) return int(i) * 10;
  }
  return 1000;
}

std::string CameraWriteQueue::summary() const {
  std::lock_guard lock(lock_);
  if (frames_ < 1) return "no frames";
  const std::string dot = " \u00B7 ";
  std::string s;
  s += std::to_string(dropped_) + " lost" + dot + std::to_string(waited_) + " waited, up to " +
       std::to_string(mostWaiting_) + " at once" + dot + std::to_string(bunched_) + " arrived bunched" + dot;
  s += "arriving " + std::to_string(percentile(0.5)) + "ms after capture, " + std::to_string(percentile(0.99)) +
       "ms at worst" + dot;
  s += "on a " + std::to_string(rate_) + " fps beat: " + std::to_string(repeated_) + " repeated, " +
       std::to_string(leftOut_) + " left out, " + std::to_string(skipped_) + " skipped while the writer was behind";
  return s;
}

CameraWriteQueue::Counters CameraWriteQueue::counters() const {
  std::lock_guard lock(lock_);
  return Counters{rate_,    frames_,  waited_,  mostWaiting_, dropped_,        bunched_, repeated_,
                  leftOut_, skipped_, calmSlots_, lastQueuedSlot_, phase_, count_};
}

}  // namespace trovix
