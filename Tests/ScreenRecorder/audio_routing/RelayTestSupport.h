#pragma once
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Platform/sim/SimPlatform.h"
#include "Platform/system/Defaults.h"
#include "support/TestSettings.h"

namespace trovix::relaytest {

inline constexpr const char* kCompanion = "TrovixAudioDevice";
inline constexpr const char* kPhones = "Phones";

// The companion (loopback) and a stereo listening device "Phones" with the
// given buffer sizes and clock drifts, plus the built-in output.
inline SimCatalogue relayCatalogue(uint32_t companionFrames, uint32_t phonesFrames, double companionPPM = 0,
                                   double phonesPPM = 0, double companionRate = 48000, double phonesRate = 48000) {
  auto c = SimCatalogue::empty();
  auto companion = SimCatalogue::companionDevice();
  companion.bufferFrameSize = companionFrames;
  companion.clockDriftPPM = companionPPM;
  companion.nominalSampleRate = companionRate;
  SimAudioDeviceSpec phones;
  phones.uid = kPhones;
  phones.name = "Headphones";
  phones.outputStreams = {2};
  phones.transport = TransportType::USB;
  phones.bufferFrameSize = phonesFrames;
  phones.clockDriftPPM = phonesPPM;
  phones.nominalSampleRate = phonesRate;
  c.audioDevices = {companion, phones, SimCatalogue::builtInOutput()};
  c.defaultOutputUID = kCompanion;
  c.defaultSystemOutputUID = "BuiltInSpeakerDevice";
  return c;
}

// What the computer plays into the companion: an I/O proc writing a ramp, frame
// n as (k + 1, -(k + 1)) with k = n modulo 2^22, so every frame that comes out
// of the relay names the input frame it came from (floats hold these integers
// exactly; the ramp wraps every 87 s at 48 kHz).
inline constexpr int64_t kRampPeriod = int64_t(1) << 22;

struct RampPlayer {
  std::atomic<int64_t> next{0};
  static void proc(AudioObjectID, const AudioTimeStamp&, const AudioBufferList&, AudioBufferList& output,
                   void* clientData) {
    auto* self = static_cast<RampPlayer*>(clientData);
    if (output.numberBuffers == 0) return;
    auto& b = output.buffers[0];
    float* out = static_cast<float*>(b.data);
    const uint32_t ch = b.numberChannels;
    const uint32_t frames = b.dataByteSize / (ch * sizeof(float));
    int64_t n = self->next.load(std::memory_order_relaxed);
    for (uint32_t i = 0; i < frames; ++i, ++n) {
      const float v = float(n % kRampPeriod + 1);
      out[i * ch] = v;
      if (ch > 1) out[i * ch + 1] = -v;
    }
    self->next.store(n, std::memory_order_relaxed);
  }
};

// What the listening device played, read back frame by frame against the
// ramp, in as many pieces of whole cycles as the test likes.
struct RampTrace {
  explicit RampTrace(int cycleFrames, int channels = 2) : cycleFrames_(cycleFrames), channels_(channels) {}

  int64_t frames = 0;               // frames read so far
  int64_t leadingSilentFrames = 0;  // before the first ramp frame
  int64_t distinctFrames = 0;       // ramp frames played, repeats counted once
  int64_t repeats = 0;              // a frame played twice in a row
  int64_t skips = 0;                // exactly one input frame missing
  int64_t largerGaps = 0;           // more than one input frame missing
  int64_t backwards = 0;            // an earlier frame after a later one
  int64_t silentCycles = 0;         // cycles after the first ramp frame with silence
  int64_t silenceNotTrailing = 0;   // a ramp frame after silence within one cycle
  int64_t channelMismatches = 0;    // right is not minus left
  std::vector<int64_t> repeatAt, skipAt;  // output frame positions

  void read(const std::vector<float>& played) {
    const int64_t n = int64_t(played.size()) / channels_;
    for (int64_t c0 = 0; c0 < n; c0 += cycleFrames_) {
      bool silentSeen = false;
      for (int64_t i = c0; i < std::min(n, c0 + cycleFrames_); ++i) {
        const int64_t f = frames + i;
        const float l = played[size_t(i * channels_)], r = played[size_t(i * channels_ + 1)];
        if (r != -l) ++channelMismatches;
        if (l == 0) {
          if (!started_) {
            ++leadingSilentFrames;
          } else {
            silentSeen = true;
          }
          continue;
        }
        if (silentSeen) ++silenceNotTrailing;
        const int64_t index = int64_t(l) - 1;
        if (!started_) {
          started_ = true;
          ++distinctFrames;
        } else {
          int64_t d = (index - last_ + kRampPeriod) % kRampPeriod;
          if (d > kRampPeriod / 2) d -= kRampPeriod;
          if (d == 0) {
            ++repeats;
            repeatAt.push_back(f);
          } else {
            ++distinctFrames;
            if (d == 2) {
              ++skips;
              skipAt.push_back(f);
            } else if (d > 2) {
              ++largerGaps;
            } else if (d < 0) {
              ++backwards;
            }
          }
        }
        last_ = index;
      }
      if (silentSeen) ++silentCycles;
    }
    frames += n;
  }

  // Events per second of output at `rate`, from the first to the last event.
  static double perSecond(const std::vector<int64_t>& at, double rate) {
    if (at.size() < 2) return 0;
    return double(at.size() - 1) * rate / double(at.back() - at.front());
  }

 private:
  int cycleFrames_, channels_;
  bool started_ = false;
  int64_t last_ = -1;
};

// A settings file of the test's own.
struct TempSettings {
  QTemporaryDir dir;
  testing::TestSettings settings{dir};
};

}  // namespace trovix::relaytest
