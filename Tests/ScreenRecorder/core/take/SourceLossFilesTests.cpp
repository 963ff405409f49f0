// A source's audio through its timeline, the capture's buffer cutting, the
// microphone track and its WAV writer, read back: where audio went missing
// the file holds silence of that length at that place, and every sample
// lies where it was recorded.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Platform/linux/pulse/StampedAudioBuffers.h"
#include "Platform/linux/pulse/TimelineDriver.h"
#include "ScreenRecorder/core/take/AudioTrack.h"
#include "ScreenRecorder/core/take/AudioTrackMakers.h"
#include "ScreenRecorder/core/take/WavReadBack.h"

namespace trovix::testing {
namespace {

// Every frame holds the time it was recorded: a ramp over 8 s, never zero.
constexpr double kRampNanos = 8e9;
float recordedAt(double nanos) {
  const double phase = std::fmod(nanos - double(kStart), kRampNanos) / kRampNanos;
  return float(0.25 + 0.5 * phase);
}
// The recording time a sample tells, the ramp's turn taken nearest `near`.
double timeOf(float sample, double near) {
  const double inTurn = (double(sample) - 0.25) / 0.5 * kRampNanos + double(kStart);
  return inTurn + std::round((near - inTurn) / kRampNanos) * kRampNanos;
}

// A capture buffer: how far a sample may lie from its place, and a silence
// from its length and place.
constexpr double kBufferMs = 10.0;

// Silence expected in the file: `lengthMs` long, beginning where the file's
// time is within [from, to] (host ns).
struct Silence {
  int64_t from, to;
  double lengthMs;
};

struct Outcome {
  struct Run {
    double atNanos, lengthMs;  // where the file puts it (host ns), how long
  };
  std::vector<Run> silences;
  int64_t lostGaps = 0;
  double lostSeconds = 0;
  // Samples and where they lie against when they were recorded (ms, the
  // file's time less the recording time), every millisecond of the file.
  struct Placed {
    double fileNanos, recordedNanos, errorMs;
  };
  std::vector<Placed> placed;
};

// Reads the driver's frames up to now into the microphone track of a take
// from `takeStart` on, its WAV read back.
Outcome recordTake(const Driver& d, const DeviceModel& device, int64_t takeStart, const QString& path,
                   size_t fromRead = 0) {
  Outcome out;
  AudioTrack track;
  track.writer = AssetWriter::create(path, FileType::Wave);
  track.input = AssetWriterInput::makeAudio(AudioTrackMakers::wavPCMSettings(1));
  track.writer->add(track.input);
  EXPECT_TRUE(track.writer->startWriting());
  track.writer->startSession(MediaTime::fromNanos(takeStart));
  track.sessionStart = MediaTime::fromNanos(takeStart);

  // The capture joined mid-read, as one does a running source: its buffers'
  // phase is not the reads', so a loss ends its buffer in hand in silence.
  StampedAudioBuffers cutting(AudioFormat::float32(48000, 1), 1, 480, 16);
  constexpr int64_t kJoinedAt = 337;
  std::vector<float> frames;
  const auto& reads = d.reads();
  for (size_t i = fromRead; i < reads.size(); ++i) {
    const auto& r = reads[i];
    const int64_t skip = i == fromRead ? std::min(r.count, kJoinedAt) : 0;
    frames.resize(size_t(r.count - skip));
    for (int64_t f = skip; f < r.count; ++f) frames[size_t(f - skip)] = recordedAt(device.truthNanos(r.position + f));
    const StampBreak before = r.stamp.afterLoss   ? StampBreak::afterLoss
                              : r.stamp.restamped ? StampBreak::restamped
                                                  : StampBreak::none;
    cutting.add(frames.data(), frames.size(), r.stamp.firstFrame + skip, before, [&](Ref<SampleBuffer> buffer) {
      // The writer takes what it is given here; a take's queue would too.
      for (int spins = 0; !track.input->isReadyForMoreMediaData() && spins < 60'000; ++spins)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      track.append(buffer);
    });
  }
  track.input->markAsFinished();
  std::promise<void> done;
  track.writer->finishWriting([&] { done.set_value(); });
  done.get_future().wait();
  EXPECT_EQ(track.writer->status(), AssetWriter::Status::Completed);
  EXPECT_EQ(track.droppedBufferCount, 0);
  out.lostGaps = track.lostAudioGaps;
  out.lostSeconds = track.lostAudioSeconds;

  const auto wav = readWav(path);
  EXPECT_EQ(wav.sampleRate, 48000);
  EXPECT_EQ(wav.channels, 1);
  const auto& s = wav.samples;
  auto fileNanos = [&](size_t i) { return double(takeStart) + double(i) * 1e9 / 48000.0; };
  for (size_t i = 0; i < s.size();) {
    if (s[i] != 0.0f) {
      if (i % 48 == 0 || i + 1 == s.size()) {
        const double at = fileNanos(i), recorded = timeOf(s[i], at);
        out.placed.push_back({at, recorded, (at - recorded) / 1e6});
      }
      ++i;
      continue;
    }
    size_t j = i;
    while (j < s.size() && s[j] == 0.0f) ++j;
    // A run of a millisecond or more is silence put in; less is a ramp's
    // own rounding (it never reaches zero) or the file's head.
    if (j - i >= 48 && i > 0) out.silences.push_back({fileNanos(i), double(j - i) / 48.0});
    i = j;
  }
  return out;
}

struct Case {
  const char* what;
  DeviceModel device;
  int64_t stop;                     // the take's stop (from kStart)
  std::vector<Silence> silences;    // from kStart
  double lostSeconds;
  int64_t lostGaps;
  // Samples recorded in [looseFrom, looseTo) (from kStart) may lie apart
  // from their place: what a busy machine could not tell in time.
  int64_t looseFrom = 0, looseTo = 0;
  std::function<void(Driver&)> server = nullptr;  // round trips, late reports...
  // A device whose clock runs apart: the file follows its samples.
  bool drifts = false;
  // An earlier take of this source that ended at `earlierStop` (from
  // kStart): the take looked at starts after it, its stamps placed anew.
  int64_t earlierStop = 0;
};

constexpr int64_t kTakeStart = 2000 * kMs;  // from kStart
constexpr int64_t kD = 4000 * kMs;          // the first dropout, from kStart

DeviceModel lost(std::vector<std::pair<int64_t, int64_t>> spans) {
  DeviceModel m;
  for (const auto& [from, length] : spans) m.stretches.push_back({kStart + from, length, false});
  return m;
}
Silence at(int64_t from, double lengthMs) { return {from, from, lengthMs}; }

// Reports that come back only after `rtt` while `busy(t)`.
std::function<void(Driver&)> answersIn(int64_t rtt, int64_t from, int64_t to) {
  return [=](Driver& d) {
    auto base = d.roundTrip;
    d.roundTrip = [=](int64_t t) { return t >= kStart + from && t < kStart + to ? rtt : base(t); };
  };
}

TEST(SourceLossFiles, EveryLossIsSilenceOfItsLengthInPlaceAndEverySampleLiesWhereItWasRecorded) {
  std::vector<Case> cases;
  cases.push_back({"300 ms then 200 ms lost, 200 ms apart", lost({{kD, 300 * kMs}, {kD + 500 * kMs, 200 * kMs}}),
                   kD + 3000 * kMs, {at(kD, 300), at(kD + 500 * kMs, 200)}, 0.5, 2});
  cases.push_back({"300 ms then 200 ms lost, 500 ms apart", lost({{kD, 300 * kMs}, {kD + 800 * kMs, 200 * kMs}}),
                   kD + 3000 * kMs, {at(kD, 300), at(kD + 800 * kMs, 200)}, 0.5, 2});
  cases.push_back({"300 ms then 100 ms lost, 800 ms apart", lost({{kD, 300 * kMs}, {kD + 1100 * kMs, 100 * kMs}}),
                   kD + 3000 * kMs, {at(kD, 300), at(kD + 1100 * kMs, 100)}, 0.4, 2});
  {
    Case c{"50 ms lost every 400 ms, five times", lost({}), kD + 4000 * kMs, {}, 0.25, 5};
    for (int k = 0; k < 5; ++k) {
      c.device.stretches.push_back({kStart + kD + k * 400 * kMs, 50 * kMs, false});
      c.silences.push_back(at(kD + k * 400 * kMs, 50));
    }
    cases.push_back(c);
  }
  {
    // Every report of the 1.5 s after it comes back in 30 ms: the loss is
    // told once they come in time again, at that point, and what came
    // between lies early by it until then.
    Case c{"300 ms lost, the reports answered in 30 ms for 1.5 s after it", lost({{kD, 300 * kMs}}),
           kD + 5000 * kMs, {{kD + 1000 * kMs, kD + 2600 * kMs, 300}}, 0.3, 1};
    c.server = answersIn(30 * kMs, kD + 300 * kMs, kD + 1800 * kMs);
    c.looseFrom = kD;
    c.looseTo = kD + 2900 * kMs;
    cases.push_back(c);
  }
  {
    // The server stopped for 150 ms while the device went on; it hands over
    // all it owes at once, and answers in 30 ms while it catches up, 60 ms
    // into the 300 ms lost right after.
    Case c{"the server stalled for 150 ms right before 300 ms lost", lost({{kD, 300 * kMs}}), kD + 3000 * kMs,
           {at(kD, 300)}, 0.3, 1};
    c.device.stalls.push_back({kStart + kD - 150 * kMs, 150 * kMs});
    c.server = answersIn(30 * kMs, kD, kD + 60 * kMs);
    cases.push_back(c);
  }
  {
    Case c{"two chunks from before 300 ms lost reach the reader after it began", lost({{kD, 300 * kMs}}),
           kD + 3000 * kMs, {at(kD, 300)}, 0.3, 1};
    c.server = [](Driver& d) {
      d.clientLate = [](int64_t t) { return t >= kStart + kD - 20 * kMs && t < kStart + kD + 15 * kMs; };
    };
    cases.push_back(c);
  }
  {
    // The whole machine stops for 1.2 s; then the server writes what it owes
    // at twelve times real time, its first reports over a second behind,
    // while the reader is held up twice more: all of it late, none lost.
    Case c{"the server catches up 1.2 s in pieces, its first reports a second behind", lost({}), kD + 4000 * kMs,
           {}, 0, 0};
    c.device.stalls.push_back({kStart + kD, 1200 * kMs, 12});
    c.server = [](Driver& d) {
      d.clientLate = [](int64_t t) {
        const int64_t after = t - (kStart + kD + 1200 * kMs);
        return (t >= kStart + kD && after < 0) || (after >= 20 * kMs && after < 60 * kMs) ||
               (after >= 70 * kMs && after < 110 * kMs);
      };
    };
    cases.push_back(c);
  }
  {
    // The take starts right as the server, stopped for a second, writes what
    // it owes at ten times real time: the reports of the first moments lie
    // far behind, and the stamps are placed anew only once they stop falling.
    Case c{"the take starts while the server catches up a second", lost({}), kD + 1000 * kMs, {}, 0, 0};
    c.device.stalls.push_back({kStart + kTakeStart - 1100 * kMs, 1000 * kMs, 10});
    cases.push_back(c);
  }
  {
    // The source has delivered nothing yet when the take starts (a feed
    // that begins half a second later): its first audio is placed from the
    // reports made once it comes, not from those made while none came.
    Case c{"the source delivers its first audio after the take started", lost({}), kD + 1000 * kMs, {}, 0, 0};
    c.device.start = kStart + kTakeStart + 500 * kMs;
    cases.push_back(c);
  }
  cases.push_back({"100 ms lost, the stop 500 ms after it", lost({{kD, 100 * kMs}}), kD + 600 * kMs,
                   {at(kD, 100)}, 0.1, 1});
  {
    // The earlier take ended while a busy machine had not yet shown its
    // loss: the stamps were 300 ms early, and stayed so while it was busy.
    Case c{"a take after one that ended with the stamps off", lost({{kD, 300 * kMs}}), kD + 5000 * kMs, {}, 0, 0};
    c.server = answersIn(30 * kMs, kD + 300 * kMs, kD + 6000 * kMs);
    c.earlierStop = kD + 1000 * kMs;
    cases.push_back(c);
  }
  {
    // Everything owed after a 40 ms pause, while a busy server's reports put
    // it 12, 16 or 20 ms behind for 600 ms: late, not lost.
    for (const double ms : {12.0, 16.0, 20.0}) {
      Case c{"reports 12-20 ms late for 600 ms after a late stretch", lost({}), kD + 3000 * kMs, {}, 0, 0};
      c.device.stretches.push_back({kStart + kD, 40 * kMs, true});
      c.device.lateReports.push_back({kStart + kD + 40 * kMs, 600 * kMs, ms});
      cases.push_back(c);
    }
    // One such report whose instant lies half a second after its arrival.
    Case c{"a report 15 ms late with its instant in the future", lost({}), kD + 3000 * kMs, {}, 0, 0};
    c.device.stretches.push_back({kStart + kD, 40 * kMs, true});
    c.device.lateReports.push_back({kStart + kD + 40 * kMs, 3 * kMs, 15});
    c.server = [](Driver& d) {
      d.reportInstant = [](int64_t t) {
        return t >= kStart + kD + 40 * kMs && t < kStart + kD + 43 * kMs ? t + 500 * kMs : t;
      };
    };
    cases.push_back(c);
  }
  cases.push_back({"a single 300 ms lost", lost({{kD, 300 * kMs}}), kD + 3000 * kMs, {at(kD, 300)}, 0.3, 1});
  for (const double ppm : {-1000.0, 1000.0}) {
    Case c{ppm < 0 ? "a clock 1000 ppm slow for 60 s" : "a clock 1000 ppm fast for 60 s", lost({}),
           kTakeStart + 60'000 * kMs, {}, 0, 0};
    c.device.ppm = ppm;
    c.drifts = true;
    cases.push_back(c);
  }

  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  for (size_t n = 0; n < cases.size(); ++n) {
    const Case& c = cases[n];
    SCOPED_TRACE(c.what);
    Driver d(c.device.source());
    d.roundTrip = [&device = c.device](int64_t t) { return device.roundTrip(t); };
    if (c.server) c.server(d);
    int64_t takeStart = kStart + kTakeStart;
    size_t fromRead = 0;
    if (c.earlierStop) {
      d.runUntil(takeStart - 100 * kMs);
      d.restart();
      d.runUntil(kStart + c.earlierStop);
      d.letGo();
      takeStart = kStart + c.earlierStop + 1000 * kMs;
    }
    // The take's start places the stamps anew and waits for them; its stop
    // lets go of what waits.
    d.runUntil(takeStart - 100 * kMs);
    fromRead = d.reads().size();
    d.restart();
    d.runUntil(takeStart);
    d.runUntil(kStart + c.stop);
    d.letGo();
    const Outcome out =
        recordTake(d, c.device, takeStart, dir.filePath(QString("case%1.wav").arg(n)), c.earlierStop ? fromRead : 0);

    std::printf("%s:\n  silences:", c.what);
    for (const auto& s : out.silences)
      std::printf(" %.2f ms at %+.2f ms", s.lengthMs, (s.atNanos - double(kStart + kD)) / 1e6);
    std::printf(" (from the first dropout's time)\n  lost %.3f s in %lld gaps\n", out.lostSeconds,
                static_cast<long long>(out.lostGaps));
    ASSERT_FALSE(out.placed.empty()) << "nothing in the file";

    // The silences: as many as expected, each of its length at its place.
    EXPECT_EQ(out.silences.size(), c.silences.size());
    for (size_t i = 0; i < std::min(c.silences.size(), out.silences.size()); ++i) {
      const auto& want = c.silences[i];
      const auto& got = out.silences[i];
      EXPECT_NEAR(got.lengthMs, want.lengthMs, kBufferMs) << "silence " << i;
      EXPECT_GE(got.atNanos, double(kStart + want.from) - kBufferMs * 1e6) << "silence " << i;
      EXPECT_LE(got.atNanos, double(kStart + want.to) + kBufferMs * 1e6) << "silence " << i;
    }
    EXPECT_EQ(out.lostGaps, c.lostGaps);
    EXPECT_NEAR(out.lostSeconds, c.lostSeconds, 0.002 + 0.0005 * double(c.lostGaps));

    // Every sample in its place; a drifting clock's file follows its samples
    // from a start in place.
    double worst = 0;
    size_t worstAt = 0;
    for (size_t i = 0; i < out.placed.size(); ++i) {
      const auto& p = out.placed[i];
      const double recorded = p.recordedNanos - double(kStart);
      if (recorded >= double(c.looseFrom) && recorded < double(c.looseTo)) continue;
      const double expected = c.drifts ? (p.fileNanos - double(takeStart)) * c.device.ppm * 1e-6 / 1e6 : 0;
      if (std::abs(p.errorMs - expected) > worst) worst = std::abs(p.errorMs - expected), worstAt = i;
    }
    const auto& last = out.placed.back();
    std::printf("  worst place %.2f ms (recorded %+.1f ms from the first dropout); last sample recorded %.2f ms "
                "before the stop, placed %+.2f ms\n",
                worst, (out.placed[worstAt].recordedNanos - double(kStart + kD)) / 1e6,
                (double(kStart + c.stop) - last.recordedNanos) / 1e6, last.errorMs);
    EXPECT_LE(worst, kBufferMs) << "ms from where a sample was recorded";
    // Nothing that had reached us is left out at the stop: the file goes on
    // to the last 10 ms the server handed over, less a buffer in hand.
    EXPECT_LE(double(kStart + c.stop) - last.recordedNanos, 35e6) << "ns of the take missing at its end";
  }
}

}  // namespace
}  // namespace trovix::testing
