#include "ScreenRecorder/audio_routing/SystemAudioRelay.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <mutex>

#include "Platform/dispatch/Continuation.h"
#include "Platform/dispatch/MainThread.h"
#include "Platform/dispatch/SerialQueue.h"
#include "Platform/media/Clocks.h"
#include "Platform/system/Defaults.h"
#include "ScreenRecorder/audio_routing/SystemOutputRouter.h"

namespace trovix {

namespace {

// Set while a relay callback runs on this thread: stop() must never run there.
thread_local int insideRelayCallback = 0;

struct CallbackScope {
  CallbackScope() { ++insideRelayCallback; }
  ~CallbackScope() { --insideRelayCallback; }
};

}  // namespace

SystemAudioRelay::SystemAudioRelay(std::shared_ptr<AudioHardware> hardware, AudioObjectID sourceDevice,
                                   AudioObjectID outputDevice, bool lowLatency)
    : hw_(std::move(hardware)), sourceDevice_(sourceDevice), outputDevice_(outputDevice), lowLatency_(lowLatency) {
  if (lowLatency_) {
    restoreSourceBufferFrames_ = hw_->bufferFrameSize(sourceDevice_).value_or(0);
    requestBufferFrameSize(*hw_, kLowLatencyFrames, sourceDevice_);
  }
  sourceBufferFrames_ = hw_->bufferFrameSize(sourceDevice_).value_or(0);
  outputBufferFrames_ = hw_->bufferFrameSize(outputDevice_).value_or(0);

  const int64_t pinned = Defaults::standard().integer(QString::fromLatin1(kTargetFramesKey)).value_or(0);
  targetIsPinned_ = pinned > 0;
  if (targetIsPinned_) {
    targetFillFrames_ = std::clamp<int64_t>(pinned, kPinnedMinimum, kPinnedMaximum);
  } else {
    const int64_t sum = int64_t(sourceBufferFrames_) + int64_t(outputBufferFrames_);
    targetFillFrames_ = sum > 127 ? std::min(sum, kMaxTargetFillFrames) : 1024;
  }
  ring_ = std::make_unique<float[]>(size_t(kCapacityFrames) * kChannels);  // value-initialised: zeroed
}

SystemAudioRelay::~SystemAudioRelay() { stop(); }

std::optional<std::string> SystemAudioRelay::rateMismatch() const {
  // Where the hardware converts, the output side runs at the companion's rate
  // whatever the listening device's.
  if (hw_->convertsIOProcRates()) return std::nullopt;
  const double source = hw_->nominalSampleRate(sourceDevice_).value_or(0);
  const double output = hw_->nominalSampleRate(outputDevice_).value_or(0);
  if (!(source > 0 && output > 0 && source != output)) return std::nullopt;
  return "Trovix Audio is running at " + std::to_string(int64_t(source)) + "Hz but your output device is at " +
         std::to_string(int64_t(output)) + "Hz.";
}

bool SystemAudioRelay::start() {
  if (rateMismatch()) return false;
  sourceProc_ = hw_->createIOProc(sourceDevice_, &SystemAudioRelay::sourceCallback, this);
  if (!sourceProc_) return false;
  outputProc_ = hw_->createIOProc(outputDevice_, &SystemAudioRelay::outputCallback, this);
  if (!outputProc_) return false;
  // The ring holds the companion's frames: the output side plays them at the
  // companion's rate and the hardware converts to the listening device's.
  const double sourceRate = hw_->nominalSampleRate(sourceDevice_).value_or(0);
  const double outputRate = hw_->nominalSampleRate(outputDevice_).value_or(0);
  if (sourceRate > 0 && outputRate > 0 && sourceRate != outputRate &&
      !hw_->setIOProcSampleRate(outputDevice_, *outputProc_, sourceRate))
    return false;
  if (!hw_->startIOProc(outputDevice_, *outputProc_)) return false;
  if (!hw_->startIOProc(sourceDevice_, *sourceProc_)) return false;
  startedAt_ = Clocks::wallNow();
  return true;
}

void SystemAudioRelay::stop() {
  assert(insideRelayCallback == 0 && "a relay is stopped on the main thread, never from its own callback");
  {
    std::lock_guard guard(lock_);
    primed_ = false;
  }
  if (lowLatency_ && restoreSourceBufferFrames_ != 0) {
    requestBufferFrameSize(*hw_, restoreSourceBufferFrames_, sourceDevice_);
    restoreSourceBufferFrames_ = 0;
  }
  // After destroyIOProc returns no cycle of that proc runs, so the ring can go.
  if (sourceProc_) {
    hw_->stopIOProc(sourceDevice_, *sourceProc_);
    hw_->destroyIOProc(sourceDevice_, *sourceProc_);
    sourceProc_.reset();
  }
  if (outputProc_) {
    hw_->stopIOProc(outputDevice_, *outputProc_);
    hw_->destroyIOProc(outputDevice_, *outputProc_);
    outputProc_.reset();
  }
}

void SystemAudioRelay::noteFill(int64_t fill) {
  if (fill > fillHigh_) {
    fillHigh_ = fill;
    fillHighAtFrame_ = framesIn_;
  }
  if (primed_ && fill < fillLow_) fillLow_ = fill;
}

void SystemAudioRelay::consume(const AudioBufferList& input) {
  const AudioBuffer* buffer = nullptr;
  for (uint32_t b = 0; b < input.numberBuffers && b < AudioBufferList::kMaxBuffers; ++b) {
    if (input.buffers[b].numberChannels == kChannels) {
      buffer = &input.buffers[b];
      break;
    }
  }
  if (!buffer || !buffer->data || buffer->dataByteSize < 8) return;
  const int64_t count = buffer->dataByteSize / 8;

  int64_t fill, target, write;
  {
    std::lock_guard guard(lock_);
    ++sourceIOCount_;
    sourceCycleFrames_ = std::max(sourceCycleFrames_, count);
    fill = writeIndex_ - readIndex_;
    target = targetFillFrames_;
    write = writeIndex_;  // only this side moves it
  }
  // Above the band the input side starts dropping single frames, and keeps
  // dropping until the fill is back at the target rather than parking at the
  // band's edge: the cycle's first frame, and in a long cycle one more per
  // 1024 frames, spread evenly, so that even 4096-frame cycles can follow a
  // few hundred ppm of drift.
  // "Back at the target" is judged after this cycle's write: what the output
  // side will find.
  if (fill > target + marginFor(target)) steeringDown_ = true;
  if (fill + count <= target) steeringDown_ = false;
  const int64_t skip = steeringDown_ ? std::min(correctionsPerCycle(count), fill + count - target) : 0;
  int64_t fit = count;
  bool overrun = false;
  if (fill + count - skip > kCapacityFrames) {
    fit = std::max<int64_t>(kCapacityFrames - fill, 0);
    overrun = fit < count;
  }
  const int64_t written = std::max<int64_t>(fit - skip, 0);

  // The samples are copied outside the lock: the output side reads only slots
  // below writeIndex_, and these are at or beyond it. Input frame
  // j * count / skip (j = 0 .. skip - 1) is the one dropped.
  const float* src = static_cast<const float*>(buffer->data);
  int64_t done = 0, from = 0;
  for (int64_t j = 0; j <= skip && done < written; ++j) {
    if (j < skip) from = j * count / skip + 1;
    const int64_t until = j + 1 < skip ? (j + 1) * count / skip : count;
    int64_t run = std::min(until - from, written - done);
    while (run > 0) {
      const int64_t slot = (write + done) & (kCapacityFrames - 1);
      const int64_t piece = std::min(run, kCapacityFrames - slot);
      std::memcpy(ring_.get() + slot * kChannels, src + from * kChannels, size_t(piece) * kChannels * sizeof(float));
      done += piece;
      from += piece;
      run -= piece;
    }
  }

  std::lock_guard guard(lock_);
  writeIndex_ += written;
  framesIn_ += written;
  if (skip) {
    skips_ += skip;
    if (firstSkipAtFrame_ < 0) firstSkipAtFrame_ = framesIn_;
    lastSkipAtFrame_ = framesIn_;
  }
  if (overrun) ++overruns_;
  noteFill(writeIndex_ - readIndex_);
}

void SystemAudioRelay::produce(AudioBufferList& output) {
  AudioBuffer* buffer = nullptr;
  for (uint32_t b = 0; b < output.numberBuffers && b < AudioBufferList::kMaxBuffers; ++b) {
    if (output.buffers[b].numberChannels >= 2) {
      buffer = &output.buffers[b];
      break;
    }
  }
  if (!buffer || !buffer->data) return;
  const int64_t ch = buffer->numberChannels;
  if (ch * 4 > int64_t(buffer->dataByteSize)) return;
  const int64_t frames = buffer->dataByteSize / (ch * 4);
  float* out = static_cast<float*>(buffer->data);

  int64_t fill, target, read;
  {
    std::lock_guard guard(lock_);
    ++outputIOCount_;
    outputCycleFrames_ = std::max(outputCycleFrames_, frames);
    fill = writeIndex_ - readIndex_;
    target = targetFillFrames_;
    if (!primed_) {
      steeringUp_ = false;
      if (fill < target) {
        std::memset(out, 0, size_t(frames * ch) * sizeof(float));
        return;
      }
      primed_ = true;
      ++reprimes_;
    }
    // More than steady running ever holds (the band, a cycle of each side on
    // top, and as much again for a late cycle): a backlog from a listening
    // device that started or stalled long after the input. It is dropped at
    // once, oldest first, down to the target, and counted as skipped frames;
    // otherwise it would take minutes of single-frame skips to work off.
    const int64_t backlog = fill - backlogBound(target);
    if (backlog > 0) {
      const int64_t drop = fill - target;
      readIndex_ += drop;
      fill = target;
      skips_ += drop;
      if (firstSkipAtFrame_ < 0) firstSkipAtFrame_ = framesIn_;
      lastSkipAtFrame_ = framesIn_;
    }
    read = readIndex_;  // only this side moves it
  }
  // Below the band the output side starts playing single frames twice, and
  // keeps doing so until the fill is back at the target: the cycle's first,
  // and in a long cycle one more per 1024 frames, spread evenly.
  if (fill < target - marginFor(target)) steeringUp_ = true;
  if (fill >= target) steeringUp_ = false;
  const int64_t repeat = steeringUp_ && fill > 0 ? std::min(correctionsPerCycle(frames), target - fill) : 0;

  int64_t consumed = 0, available = fill, repeated = 0;
  bool silent = false;
  for (int64_t i = 0; i < frames; ++i) {
    float* frame = out + i * ch;
    const bool again = repeated < repeat && i == repeated * frames / repeat;
    if (available < 1) {
      frame[0] = frame[1] = 0;
      silent = true;
    } else {
      const float* s = ring_.get() + ((read + consumed) & (kCapacityFrames - 1)) * kChannels;
      frame[0] = s[0];
      frame[1] = s[1];
      if (again) {
        ++repeated;  // not consumed: the next frame plays it again
      } else {
        ++consumed;
        --available;
      }
    }
    for (int64_t c = 2; c < ch; ++c) frame[c] = 0;
  }

  std::lock_guard guard(lock_);
  readIndex_ += consumed;
  noteFill(writeIndex_ - readIndex_);
  framesOut_ += consumed;
  repeats_ += repeated;
  if (silent) {
    ++underruns_;
    ++underrunsSinceGrow_;
    if (!targetIsPinned_ && underrunsSinceGrow_ >= 3 && targetFillFrames_ <= kMaxTargetFillFrames - 1) {
      targetFillFrames_ = std::min(2 * targetFillFrames_, kMaxTargetFillFrames);
      underrunsSinceGrow_ = 0;
      ++grows_;
      primed_ = false;  // silence until the ring holds the new target
      fillLow_ = std::numeric_limits<int64_t>::max();
    }
  }
}

void SystemAudioRelay::sourceCallback(AudioObjectID, const AudioTimeStamp&, const AudioBufferList& input,
                                      AudioBufferList&, void* clientData) {
  if (!clientData) return;
  CallbackScope scope;
  static_cast<SystemAudioRelay*>(clientData)->consume(input);
}

void SystemAudioRelay::outputCallback(AudioObjectID, const AudioTimeStamp&, const AudioBufferList&,
                                      AudioBufferList& output, void* clientData) {
  if (!clientData) return;
  CallbackScope scope;
  static_cast<SystemAudioRelay*>(clientData)->produce(output);
}

SystemAudioRelay::IOCounts SystemAudioRelay::ioCounts() const {
  std::lock_guard guard(lock_);
  return {sourceIOCount_, outputIOCount_};
}

SystemAudioRelay::Telemetry SystemAudioRelay::telemetry() const {
  Telemetry t;
  {
    std::lock_guard guard(lock_);
    t.lowLatency = lowLatency_;
    t.sourceBufferFrames = sourceBufferFrames_;
    t.outputBufferFrames = outputBufferFrames_;
    t.sourceCycleFrames = sourceCycleFrames_;
    t.outputCycleFrames = outputCycleFrames_;
    t.targetFrames = targetFillFrames_;
    t.grows = grows_;
    t.fillNow = writeIndex_ - readIndex_;
    t.fillLow = fillLow_;
    t.fillHigh = fillHigh_;
    t.framesIn = framesIn_;
    t.framesOut = framesOut_;
    t.underruns = underruns_;
    t.overruns = overruns_;
    t.skips = skips_;
    t.repeats = repeats_;
    t.reprimes = reprimes_;
    t.fillHighAtFrame = fillHighAtFrame_;
    t.firstSkipAtFrame = firstSkipAtFrame_;
    t.lastSkipAtFrame = lastSkipAtFrame_;
  }
  t.destination = SystemOutputRouter::name(*hw_, outputDevice_).value_or("device " + std::to_string(outputDevice_));
  t.startedAt = startedAt_;
  t.seconds = startedAt_ ? std::chrono::duration<double>(Clocks::wallNow() - *startedAt_).count() : 0;
  t.sampleRate = hw_->nominalSampleRate(sourceDevice_).value_or(0);
  if (auto range = bufferFrameSizeRange(*hw_, sourceDevice_)) {
    t.sourceRange = std::to_string(range->minimum) + "-" + std::to_string(range->maximum);
  } else {
    t.sourceRange = "unknown";
  }
  return t;
}

std::optional<AudioHardware::BufferFrameSizeRange> SystemAudioRelay::bufferFrameSizeRange(AudioHardware& hw,
                                                                                        AudioObjectID device) {
  return hw.bufferFrameSizeRange(device);
}

uint32_t SystemAudioRelay::requestBufferFrameSize(AudioHardware& hw, uint32_t frames, AudioObjectID device) {
  if (auto range = bufferFrameSizeRange(hw, device)) {
    hw.setBufferFrameSize(device, std::clamp(frames, range->minimum, std::max(range->minimum, range->maximum)));
  }
  return hw.bufferFrameSize(device).value_or(0);
}

QCoro::Task<double> SystemAudioRelay::setSampleRate(std::shared_ptr<AudioHardware> hw, double rate,
                                                    AudioObjectID device, double timeout) {
  auto current = [&] { return hw->nominalSampleRate(device).value_or(0); };
  if (rate <= 0) co_return current();
  if (current() == rate) co_return rate;
  if (!hw->setNominalSampleRate(device, rate)) co_return current();
  const auto deadline = Clocks::hostNanos() + int64_t(timeout * 1e9);
  while (Clocks::hostNanos() < deadline) {
    if (current() == rate) co_return rate;
    Continuation<void> slept;
    auto timer = MainThread::startTimer(std::chrono::milliseconds(20), std::chrono::nanoseconds(0),
                                        [slept] { slept.resume(); });
    co_await slept;
  }
  co_return current();
}

}  // namespace trovix
