#include "ScreenRecorder/core/take/CaptureCallback.h"

#include <algorithm>

#include "ScreenRecorder/core/capture/AudioGain.h"
#include "ScreenRecorder/core/capture/ChannelExtraction.h"

namespace trovix {

namespace {
bool same(const CaptureOutput& output, const CaptureOutput* candidate) { return &output == candidate; }
bool isValid(const SampleBuffer& b) {
  return b.presentationTime.isNumeric() && (b.dataSize() > 0 || b.pixelBuffer);
}
}  // namespace

SampleBufferHandler CaptureCallback::handler(const std::shared_ptr<CaptureCallback>& self) {
  return [weak = std::weak_ptr<CaptureCallback>(self)](CaptureOutput& output, const Ref<SampleBuffer>& buffer) {
    if (auto strong = weak.lock()) strong->captureOutput(output, buffer);
  };
}

void CaptureCallback::captureOutput(CaptureOutput& output, const Ref<SampleBuffer>& buffer) {
  if (!buffer || !isValid(*buffer)) return;
  const auto snapshot = c_.routing.snapshot();
  if (snapshot->mic && same(output, snapshot->mic->output.get())) {
    micBranch(*snapshot->mic, buffer);
    return;
  }
  for (const auto& entry : snapshot->extra) {
    if (same(output, entry.output.get())) {
      extraBranch(output, entry, buffer);
      return;
    }
  }
  if (snapshot->dawOutput && same(output, snapshot->dawOutput.get())) {
    dawBranch(snapshot->dawGainDB, buffer);
    return;
  }
  if (auto taps = c_.extraCameraTaps.read(); taps && *taps) {
    for (const auto& tap : **taps) {
      if (same(output, tap->output().get())) {
        if (buffer->pixelBuffer) tap->deliver(buffer);
        return;
      }
    }
  }
  // Only the main webcam's own output reaches the webcam branch: frames still
  // queued from a camera that has just gone, or audio from an output that has
  // just left the routing, are dropped.
  auto webcam = c_.webcamOutput.read();
  if (webcam && *webcam && same(output, webcam->get())) {
    if (!buffer->pixelBuffer) return;
    if (c_.webcamPreview) c_.webcamPreview->offer(buffer);
    auto input = c_.webcamSink.read();
    deliverCameraFrame(buffer, c_.webcamFrameSize, input ? *input : nullptr, c_.webcamWriteQueue, c_.webcamFrames,
                       c_.webcamDrops, c_.webcamPicture);
    return;
  }
  unknown_.add();
}

void CaptureCallback::micBranch(const AudioRoutingCache::MicRouting& mic, const Ref<SampleBuffer>& buffer) {
  c_.micActivity.stamp();
  auto mono = extractMonoChannel(mic.channelIndex, mic.totalChannels, *buffer, kSampleRate);
  if (!mono) return;
  auto gained = applyGain(mono, mic.gainDB, kCeiling);
  if (auto track = c_.micSink.read(); track && *track) (*track)->append(gained.buffer);
  c_.levels.publish(LevelKey::mic(), gained.level);
}

void CaptureCallback::dawBranch(double gainDB, const Ref<SampleBuffer>& buffer) {
  c_.dawActivity.stamp();
  auto gained = applyGain(buffer, gainDB + kDawTrimDB, kCeiling);
  if (auto track = c_.dawSink.read(); track && *track) (*track)->append(gained.buffer);
  c_.levels.publish(LevelKey::daw(), gained.level);
}

void CaptureCallback::extraBranch(CaptureOutput& output, const AudioRoutingCache::ExtraRouting& entry,
                                  const Ref<SampleBuffer>& buffer) {
  const ExtraInputDeviceGroup* group = nullptr;
  const auto groups = c_.extraSink.read();
  if (groups && *groups) {
    for (const auto& g : **groups) {
      if (same(output, g->dataOutput.get())) {
        group = g.get();
        break;
      }
    }
  }
  for (const auto& config : entry.configs) {
    const int channel = std::clamp(config.channelIndex, 0, std::max(entry.totalChannels, 1) - 1);
    auto mono = extractMonoChannel(channel, entry.totalChannels, *buffer, kSampleRate);
    if (!mono) continue;
    auto gained = applyGain(mono, config.gainDB, kCeiling);
    if (group) {
      for (const auto& track : group->tracks) {
        if (track->configID == config.id) {
          track->append(gained.buffer);
          break;
        }
      }
    }
    c_.levels.publish(LevelKey::extra(config.id), gained.level);
  }
}

}  // namespace trovix
