#include "Platform/sim/SimDevices.h"

#include <algorithm>
#include <cmath>

namespace trovix {
namespace {

// What a device that cannot be configured (gone, or refusing) reports.
bool refuseConfiguration(PlatformError* error) {
  if (error) *error = {"sim.capture", -11852, "The device could not be locked for configuration."};
  return false;
}

}  // namespace

// ---- SimCamera ---------------------------------------------------------------

SimCamera::SimCamera(SimCameraSpec spec, uint32_t seed) : spec_(std::move(spec)), seed_(seed) {
  if (spec_.formats.empty()) spec_.formats = SimCameraSpec::standardFormats();
  active_ = spec_.formats[std::min(spec_.activeFormatIndex, spec_.formats.size() - 1)];
  double rate = spec_.initialFrameRate > 0 ? spec_.initialFrameRate : active_.topFrameRate();
  if (rate <= 0) rate = 30;
  minDuration_ = maxDuration_ = durationForRate(rate);
}

MediaTime SimCamera::durationForRate(double rate) { return FrameRateRange::between(rate, rate).minFrameDuration; }

void SimCamera::adoptFormat(const CaptureFormat& format) {
  active_ = format;
  double top = active_.topFrameRate();
  minDuration_ = maxDuration_ = durationForRate(top > 0 ? top : 30);
}

CaptureFormat SimCamera::activeFormat() const {
  std::lock_guard lock(mutex_);
  return active_;
}

MediaTime SimCamera::activeVideoMinFrameDuration() const {
  std::lock_guard lock(mutex_);
  return minDuration_;
}

MediaTime SimCamera::activeVideoMaxFrameDuration() const {
  std::lock_guard lock(mutex_);
  return maxDuration_;
}

bool SimCamera::lockForConfiguration(PlatformError* error) {
  std::lock_guard lock(mutex_);
  if (!connected_.load() || refusesLock_) return refuseConfiguration(error);
  ++locks_;
  return true;
}

void SimCamera::unlockForConfiguration() {
  std::lock_guard lock(mutex_);
  if (locks_ > 0) --locks_;
}

int SimCamera::lockCount() const {
  std::lock_guard lock(mutex_);
  return locks_;
}

bool SimCamera::setActiveFormat(const CaptureFormat& format) {
  std::lock_guard lock(mutex_);
  if (locks_ == 0) return false;
  auto it = std::find(spec_.formats.begin(), spec_.formats.end(), format);
  if (it == spec_.formats.end()) return false;
  adoptFormat(*it);
  return true;
}

bool SimCamera::durationAllowed(MediaTime d) const {
  if (!d.isNumeric() || d.value <= 0) return false;
  double rate = 1.0 / d.seconds();
  for (const auto& r : active_.videoSupportedFrameRateRanges)
    if (rate >= r.minFrameRate - 0.01 && rate <= r.maxFrameRate + 0.01) return true;
  return false;
}

bool SimCamera::setActiveVideoMinFrameDuration(MediaTime d) {
  std::lock_guard lock(mutex_);
  if (locks_ == 0 || !durationAllowed(d)) return false;
  minDuration_ = d;
  if (MediaTime::compare(maxDuration_, d) < 0) maxDuration_ = d;
  return true;
}

bool SimCamera::setActiveVideoMaxFrameDuration(MediaTime d) {
  std::lock_guard lock(mutex_);
  if (locks_ == 0 || !durationAllowed(d)) return false;
  maxDuration_ = d;
  if (MediaTime::compare(minDuration_, d) > 0) minDuration_ = d;
  return true;
}

void SimCamera::addDrift(int64_t at, std::optional<size_t> formatIndex, std::optional<double> frameRate) {
  std::lock_guard lock(mutex_);
  drifts_.push_back({at, formatIndex, frameRate});
}

bool SimCamera::applyDrifts(int64_t now) {
  std::lock_guard lock(mutex_);
  bool any = false;
  for (auto it = drifts_.begin(); it != drifts_.end();) {
    if (it->at > now) {
      ++it;
      continue;
    }
    if (it->formatIndex && *it->formatIndex < spec_.formats.size()) adoptFormat(spec_.formats[*it->formatIndex]);
    if (it->frameRate && *it->frameRate > 0) minDuration_ = maxDuration_ = durationForRate(*it->frameRate);
    it = drifts_.erase(it);
    any = true;
  }
  return any;
}

void SimCamera::setRefusesLock(bool refuse) {
  std::lock_guard lock(mutex_);
  refusesLock_ = refuse;
}

// ---- SimAudioDevice --------------------------------------------------------------

SimAudioDevice::SimAudioDevice(uint32_t objectID, SimAudioDeviceSpec spec)
    : objectID_(objectID),
      spec_(std::move(spec)),
      rate_(spec_.nominalSampleRate),
      bufferFrames_(spec_.bufferFrameSize),
      channels_(spec_.channels) {
  channels_.resize(spec_.inputChannels());
  if (spec_.loopback && spec_.outputChannels() > 0)
    loopback_ = std::make_unique<SimLoopbackRing>(int(spec_.outputChannels()));
}

double SimAudioDevice::nominalRate() const {
  std::lock_guard lock(mutex_);
  return rate_;
}

void SimAudioDevice::setNominalRateNow(double rate) {
  std::lock_guard lock(mutex_);
  rate_ = rate;
}

uint32_t SimAudioDevice::bufferFrames() const {
  std::lock_guard lock(mutex_);
  return bufferFrames_;
}

void SimAudioDevice::setBufferFrames(uint32_t frames) {
  std::lock_guard lock(mutex_);
  bufferFrames_ = frames;
}

std::vector<SimChannelSignal> SimAudioDevice::channelSignals() const {
  std::lock_guard lock(mutex_);
  return channels_;
}

void SimAudioDevice::setChannelSignal(int channel, SimChannelSignal s) {
  std::lock_guard lock(mutex_);
  if (channel >= 0 && size_t(channel) < channels_.size()) channels_[size_t(channel)] = s;
}

std::vector<int64_t> SimAudioDevice::clicks() const {
  std::lock_guard lock(mutex_);
  return clicks_;
}

void SimAudioDevice::addClick(int64_t at) {
  std::lock_guard lock(mutex_);
  clicks_.push_back(at);
}

void SimAudioDevice::render(double rate, int64_t first, int frames, int outChannels, const int* map,
                            float* out) const {
  std::lock_guard lock(mutex_);
  SimAudioSignal::render(channels_, clicks_, rate, first, frames, outChannels, map, out);
}

void SimAudioDevice::setRecordsOutput(bool on) {
  std::lock_guard lock(mutex_);
  recordsOutput_ = on;
  if (!on) played_.clear();
}

void SimAudioDevice::recordOutput(const float* in, int frames, int channels) {
  std::lock_guard lock(mutex_);
  if (!recordsOutput_) return;
  played_.insert(played_.end(), in, in + size_t(frames) * size_t(channels));
}

std::vector<float> SimAudioDevice::playedSamples() const {
  std::lock_guard lock(mutex_);
  return played_;
}

bool SimAudioCaptureDevice::lockForConfiguration(PlatformError* error) {
  if (!hw_->isConnected()) return refuseConfiguration(error);
  return true;
}

// ---- SimDisplay ----------------------------------------------------------------

void SimDisplay::addStill(int64_t from, int64_t until) {
  std::lock_guard lock(mutex_);
  still_.add(from, until);
}

bool SimDisplay::stillAt(int64_t t) const {
  std::lock_guard lock(mutex_);
  return still_.contains(t);
}

}  // namespace trovix
