// A source's audio through its timeline, the capture's buffer cutting, the
// microphone track and its WAV writer, read back: where audio went missing
// the file holds silence of that length at that place, and every sample
// lies where it was recorded.
#include <gtest/gtest.h>

#include <QFile>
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
  const double phase = std::fmod(nanos, kRampNanos) / kRampNanos;
  return float(0.25 + 0.5 * phase);
}
// The recording time a sample tells, the ramp's turn taken nearest `near`.
double timeOf(float sample, double near) {
  const double inTurn = (double(sample) - 0.25) / 0.5 * kRampNanos;
  return inTurn + std::round((near - inTurn) / kRampNanos) * kRampNanos;
}

// Silence expected in the file: `lengthMs` long, beginning at `from` (from
// the source's start, host ns), or anywhere up to `withinMs` after it.
struct Silence {
  int64_t from;
  double lengthMs;
  double withinMs = 0;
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
  double endNanos = 0;  // where the file ends, silence and all
  double headMs = 0;    // silence the file begins with
};

// Reads the driver's frames from read `fromRead` on into the microphone
// track of a take from `takeStart` on, its WAV read back.
Outcome recordTake(const Driver& d, const DeviceModel& device, int64_t takeStart, const QString& path,
                   size_t fromRead) {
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
  auto hand = [&](Ref<SampleBuffer> buffer) {
    // The writer takes what it is given here; a take's queue would too.
    for (int spins = 0; !track.input->isReadyForMoreMediaData() && spins < 60'000; ++spins)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    track.append(buffer);
  };
  for (size_t i = fromRead; i < reads.size(); ++i) {
    const auto& r = reads[i];
    const int64_t skip = i == fromRead ? std::min(r.count, kJoinedAt) : 0;
    frames.resize(size_t(r.count - skip));
    for (int64_t f = skip; f < r.count; ++f) frames[size_t(f - skip)] = recordedAt(device.truthNanos(r.position + f));
    cutting.add(r.count > skip ? frames.data() : nullptr, frames.size(), r.stamp.firstFrame + skip,
                r.stamp.afterLoss ? StampBreak::afterLoss : StampBreak::none, hand);
  }
  // Audio lost up to the stop closes the take.
  if (const auto tail = d.lostTail(); tail.count > 0) cutting.lose(tail.firstFrame, tail.count, hand);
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
  out.endNanos = fileNanos(s.size());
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
    if (i == 0) out.headMs = double(j) / 48.0;
    i = j;
  }
  return out;
}

constexpr int64_t kTakeStart = 2000 * kMs;  // from the source's start
constexpr int64_t kD = 4000 * kMs;          // the first dropout, from the source's start

// One feed: a device and a server, a take of it, and what its file must hold.
struct Case {
  std::string name;  // the test's
  std::string what;
  DeviceModel device;  // times below are from its start
  int64_t stop;
  std::vector<Silence> silences;
  double lostSeconds = 0;
  int64_t lostGaps = 0;
  // How far each silence's length and place, and every sample's place, may
  // be off: what the evidence allows the row.
  double toleranceMs = 1.0;
  std::function<void(Driver&)> server = nullptr;  // the way back, late reports...
  // A device whose clock runs apart: the file follows its samples from a
  // start in place.
  bool drifts = false;
  // An earlier take of this source that ended at `earlierStop`: the take
  // looked at starts a second after it.
  int64_t earlierStop = 0;
  int64_t takeStart = kTakeStart;
  // Where the row's times count from: the device's start unless it starts
  // later (days of uptime: the row is made there).
  int64_t origin = kStart;
  // How long before the stop the file's audio may end: the last 10 ms the
  // server handed over and a buffer in hand, or a block source's last block.
  double endSlackMs = 35;
  // Samples recorded in [looseFrom, looseTo) (from the origin) lie
  // `looseMs` early, or anywhere from in place to that early when
  // `looseUpTo`: what the evidence could not tell in time, or at all.
  int64_t looseFrom = 0, looseTo = 0;
  double looseMs = 0;
  bool looseUpTo = false;
  // A source that runs for minutes before the take: every read of its whole
  // run is stamped within `toleranceMs` of where it was recorded, none after
  // a loss, and the take's file begins with audio, not silence.
  bool everyStamp = false;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

DeviceModel lost(std::vector<std::pair<int64_t, int64_t>> spans, int64_t origin = kStart) {
  DeviceModel m;
  m.start = origin;
  for (const auto& [from, length] : spans) m.stretches.push_back({origin + from, length, false});
  return m;
}
Silence at(int64_t from, double lengthMs) { return {from, lengthMs}; }
std::string ms(double v) { return std::to_string(int64_t(std::llround(v))); }

// Reports come back `wayBack` after they were made while the source's time
// is in [from, to).
std::function<void(Driver&)> slowWayBack(int64_t wayBack, int64_t from, int64_t to, int64_t origin = kStart) {
  return [=](Driver& d) {
    auto base = d.wayBack;
    d.wayBack = [=](int64_t t) { return t >= origin + from && t < origin + to ? wayBack : base(t); };
  };
}
// The server makes the reports asked for in [from, to) `late` after the ask.
std::function<void(Driver&)> madeLate(int64_t late, int64_t from, int64_t to) {
  return [=](Driver& d) {
    auto base = d.reportMade;
    d.reportMade = [=](int64_t t) { return t >= kStart + from && t < kStart + to ? t + late : base(t); };
  };
}

std::vector<Case> lossRows() {
  std::vector<Case> rows;
  rows.push_back({"Single300", "a single 300 ms lost", lost({{kD, 300 * kMs}}), kD + 3000 * kMs, {at(kD, 300)}, 0.3, 1});
  rows.push_back({"Single1500", "a single 1.5 s lost", lost({{kD, 1500 * kMs}}), kD + 4000 * kMs, {at(kD, 1500)}, 1.5, 1});
  rows.push_back({"TwoApart200", "300 ms then 200 ms lost, 200 ms apart",
                  lost({{kD, 300 * kMs}, {kD + 500 * kMs, 200 * kMs}}), kD + 3000 * kMs,
                  {at(kD, 300), at(kD + 500 * kMs, 200)}, 0.5, 2});
  rows.push_back({"TwoApart500", "300 ms then 200 ms lost, 500 ms apart",
                  lost({{kD, 300 * kMs}, {kD + 800 * kMs, 200 * kMs}}), kD + 3000 * kMs,
                  {at(kD, 300), at(kD + 800 * kMs, 200)}, 0.5, 2});
  rows.push_back({"TwoApart800", "300 ms then 100 ms lost, 800 ms apart",
                  lost({{kD, 300 * kMs}, {kD + 1100 * kMs, 100 * kMs}}), kD + 3000 * kMs,
                  {at(kD, 300), at(kD + 1100 * kMs, 100)}, 0.4, 2});
  {
    Case c{"FiveOf50", "50 ms lost every 400 ms, five times", lost({}), kD + 4000 * kMs, {}, 0.25, 5};
    for (int k = 0; k < 5; ++k) {
      c.device.stretches.push_back({kStart + kD + k * 400 * kMs, 50 * kMs, false});
      c.silences.push_back(at(kD + k * 400 * kMs, 50));
    }
    rows.push_back(c);
  }
  {
    Case c{"SlowWayBackAfter", "300 ms lost, the reports coming back in 30 ms for 1.5 s after it",
           lost({{kD, 300 * kMs}}), kD + 5000 * kMs, {at(kD, 300)}, 0.3, 1};
    c.server = slowWayBack(30 * kMs, kD + 300 * kMs, kD + 1800 * kMs);
    rows.push_back(c);
  }
  {
    // A server busy with other work makes every report 30 ms after it was
    // asked for: what they say still holds.
    Case c{"MadeLateAfter", "300 ms lost, the reports made 30 ms after they were asked for 1.5 s after it",
           lost({{kD, 300 * kMs}}), kD + 5000 * kMs, {at(kD, 300)}, 0.3, 1};
    c.server = madeLate(30 * kMs, kD + 300 * kMs, kD + 1800 * kMs);
    rows.push_back(c);
  }
  {
    // The server stopped for 150 ms while the device went on; it hands over
    // all it owes at once, and its answers take 30 ms to come back while it
    // catches up, 60 ms into the 300 ms lost right after.
    Case c{"StallThenLoss", "the server stalled for 150 ms right before 300 ms lost", lost({{kD, 300 * kMs}}),
           kD + 3000 * kMs, {at(kD, 300)}, 0.3, 1};
    c.device.stalls.push_back({kStart + kD - 150 * kMs, 150 * kMs});
    c.server = slowWayBack(30 * kMs, kD, kD + 60 * kMs);
    rows.push_back(c);
  }
  {
    Case c{"LateChunksThenLoss", "two chunks from before 300 ms lost reach the reader after it began",
           lost({{kD, 300 * kMs}}), kD + 3000 * kMs, {at(kD, 300)}, 0.3, 1};
    c.server = [](Driver& d) {
      d.clientLate = [](int64_t t) { return t >= kStart + kD - 20 * kMs && t < kStart + kD + 15 * kMs; };
    };
    rows.push_back(c);
  }
  rows.push_back({"LossBeforeStop", "100 ms lost, the stop 500 ms after it", lost({{kD, 100 * kMs}}), kD + 600 * kMs,
                  {at(kD, 100)}, 0.1, 1});
  {
    // The take stops while the device delivers nothing: the file goes on to
    // the stop in silence, told as lost (to the last report, every 10 ms).
    Case c{"LossAcrossStop", "800 ms lost across the stop", lost({{kD, 800 * kMs}}), kD + 400 * kMs,
           {at(kD, 400)}, 0.4, 1};
    c.toleranceMs = 11;  // its end: the last report before the stop
    rows.push_back(c);
  }
  return rows;
}

std::vector<Case> slowRoundTripRows() {
  // Every report comes back 30 ms after the server made it.
  std::vector<Case> rows;
  const auto always = slowWayBack(30 * kMs, -100'000 * kMs, 100'000 * kMs);
  rows.push_back({"SlowWayBackSingle300", "every way back 30 ms: a single 300 ms lost", lost({{kD, 300 * kMs}}),
                  kD + 3000 * kMs, {at(kD, 300)}, 0.3, 1, 1.0, always});
  rows.push_back({"SlowWayBackThree200", "every way back 30 ms: three 200 ms lost, 100 ms apart",
                  lost({{kD, 200 * kMs}, {kD + 300 * kMs, 200 * kMs}, {kD + 600 * kMs, 200 * kMs}}), kD + 3000 * kMs,
                  {at(kD, 200), at(kD + 300 * kMs, 200), at(kD + 600 * kMs, 200)}, 0.6, 3, 1.0, always});
  {
    // A server that makes every report 26 ms after it was asked, of a pipe
    // fed every 10 ms: each report lies 6 ms after the last period it
    // holds, but the arrivals place the audio.
    Case c{"MadeLateAlways", "every report made 26 ms after it was asked: a single 300 ms lost", lost({{kD, 300 * kMs}}),
           kD + 3000 * kMs, {at(kD, 300)}, 0.3, 1};
    c.server = madeLate(26 * kMs, -100'000 * kMs, 100'000 * kMs);
    rows.push_back(c);
  }
  rows.push_back({"SlowWayBackLossBeforeStop", "every way back 30 ms: 100 ms lost 200 ms before the stop",
                  lost({{kD, 100 * kMs}}), kD + 200 * kMs, {at(kD, 100)}, 0.1, 1, 1.0, always});
  return rows;
}

std::vector<Case> lateRows() {
  std::vector<Case> rows;
  {
    // The whole machine stops for 1.2 s; then the server writes what it owes
    // at twelve times real time, its first reports over a second behind,
    // while the reader is held up twice more: all of it late, none lost.
    Case c{"CatchUpInPieces", "the server catches up 1.2 s in pieces, its first reports a second behind", lost({}),
           kD + 4000 * kMs, {}};
    c.device.stalls.push_back({kStart + kD, 1200 * kMs, 12});
    c.server = [](Driver& d) {
      d.clientLate = [](int64_t t) {
        const int64_t after = t - (kStart + kD + 1200 * kMs);
        return (t >= kStart + kD && after < 0) || (after >= 20 * kMs && after < 60 * kMs) ||
               (after >= 70 * kMs && after < 110 * kMs);
      };
    };
    rows.push_back(c);
  }
  {
    Case c{"StoppedCaughtUp1_5", "the server stopped for 1 s, catching up at 1.5 times real time", lost({}),
           kD + 5000 * kMs, {}};
    c.device.stalls.push_back({kStart + kD, 1000 * kMs, 1.5});
    rows.push_back(c);
  }
  for (const double late : {12.0, 16.0, 20.0}) {
    // Everything owed after a 40 ms pause, while a busy server's reports put
    // it behind for 600 ms: late, not lost.
    Case c{"LateStretchReports" + ms(late), "reports " + ms(late) + " ms late for 600 ms after a late stretch",
           lost({}), kD + 3000 * kMs, {}};
    c.device.stretches.push_back({kStart + kD, 40 * kMs, true});
    c.device.lateReports.push_back({kStart + kD + 40 * kMs, 600 * kMs, late});
    rows.push_back(c);
  }
  {
    // One such report whose instant lies half a second after its arrival.
    Case c{"ReportInTheFuture", "a report 15 ms late with its instant in the future", lost({}), kD + 3000 * kMs, {}};
    c.device.stretches.push_back({kStart + kD, 40 * kMs, true});
    c.device.lateReports.push_back({kStart + kD + 40 * kMs, 3 * kMs, 15});
    c.server = [](Driver& d) {
      d.reportInstant = [](int64_t t) {
        return t >= kStart + kD + 40 * kMs && t < kStart + kD + 43 * kMs ? t + 500 * kMs : t;
      };
    };
    rows.push_back(c);
  }
  for (const double late : {10.0, 25.0, 40.0}) {
    for (const int64_t span : {1200 * kMs, 3000 * kMs}) {
      Case c{"LateReports" + ms(late) + "For" + ms(double(span) / 1e6),
             "no pause, reports " + ms(late) + " ms late for " + ms(double(span) / 1e6) + " ms", lost({}),
             kD + span + 2000 * kMs, {}};
      c.device.lateReports.push_back({kStart + kD, span, late});
      rows.push_back(c);
    }
    // Ten such stretches of 1.2 s in a 33 s take.
    Case c{"TenTimesLate" + ms(late), "no pause, reports " + ms(late) + " ms late for 1.2 s ten times in 33 s",
           lost({}), kTakeStart + 33'000 * kMs, {}};
    for (int k = 0; k < 10; ++k) c.device.lateReports.push_back({kStart + kD + k * 3000 * kMs, 1200 * kMs, late});
    rows.push_back(c);
  }
  for (const int64_t origin : {kStart, int64_t(60LL * 24 * 3600 * 1'000'000'000 + 123'456'789)}) {
    // A late stretch whose reports take 30 ms to come back for 1.1 s, then
    // reports 20 ms late for 3 s.
    const bool longUp = origin != kStart;
    Case c{longUp ? "LatePauseThenLateReports60Days" : "LatePauseThenLateReports",
           std::string("a pause judged late, then reports 20 ms late for 3 s") + (longUp ? ", 60 days up" : ""),
           lost({}, origin), kD + 6000 * kMs, {}};
    c.origin = origin;
    c.device.stretches.push_back({origin + kD, 40 * kMs, true});
    c.device.lateReports.push_back({origin + kD + 1100 * kMs, 3000 * kMs, 20});
    c.server = slowWayBack(30 * kMs, kD, kD + 1100 * kMs, origin);
    rows.push_back(c);
  }
  return rows;
}

std::vector<Case> startRows() {
  std::vector<Case> rows;
  {
    // The take starts right as the server, stopped for a second, writes what
    // it owes at ten times real time.
    Case c{"StartWhileCatchingUp", "the take starts while the server catches up a second", lost({}),
           kD + 1000 * kMs, {}};
    c.device.stalls.push_back({kStart + kTakeStart - 1100 * kMs, 1000 * kMs, 10});
    rows.push_back(c);
  }
  {
    // Its first audio is placed from the reports made once it comes.
    Case c{"FirstAudioAfterStart", "the source delivers its first audio after the take started", lost({}),
           kD + 1000 * kMs, {}};
    c.device.start = kStart + kTakeStart + 500 * kMs;  // its times still count from kStart
    rows.push_back(c);
  }
  {
    // The earlier take ended before the loss could be judged.
    Case c{"TakeAfterOneEndedOff", "a take after one that ended while a loss waited", lost({{kD, 300 * kMs}}),
           kD + 5000 * kMs, {}};
    c.server = slowWayBack(30 * kMs, kD + 300 * kMs, kD + 6000 * kMs);
    c.earlierStop = kD + 310 * kMs;
    rows.push_back(c);
  }
  for (const double late : {5.0, 10.0, 20.0, 30.0}) {
    Case c{"LateReportsAroundStart" + ms(late), "reports " + ms(late) + " ms late for 300 ms around the start",
           lost({}), kD + 2000 * kMs, {}};
    c.device.lateReports.push_back({kStart + kTakeStart - 150 * kMs, 300 * kMs, late});
    rows.push_back(c);
  }
  for (const double pace : {1.2, 1.5, 3.0}) {
    const std::string p = pace == 1.2 ? "1_2" : pace == 1.5 ? "1_5" : "3";
    Case c{"StartInStallCaughtUp" + p, "a start 200 ms into a 1 s stall caught up at " + std::to_string(pace).substr(0, 3),
           lost({}), kTakeStart + 8000 * kMs, {}};
    c.device.stalls.push_back({kStart + kTakeStart - 200 * kMs, 1000 * kMs, pace});
    rows.push_back(c);
  }
  for (const double pace : {1.5, 3.0}) {
    Case c{pace == 1.5 ? "StartWhileCatchingUp0_4At1_5" : "StartWhileCatchingUp0_4At3",
           "a start while a 0.4 s stall is caught up at " + std::to_string(pace).substr(0, 3), lost({}),
           kTakeStart + 4000 * kMs, {}};
    c.device.stalls.push_back({kStart + kTakeStart - 500 * kMs, 400 * kMs, pace});
    rows.push_back(c);
  }
  return rows;
}

std::vector<Case> blockRows() {
  // A source with a clock of its own that hands over a block at a time.
  std::vector<Case> rows;
  for (const int64_t block : {40 * kMs, 100 * kMs, 500 * kMs, 2000 * kMs}) {
    for (const bool dropout : {false, true}) {
      for (const int64_t wayBack : {1 * kMs, 30 * kMs}) {
        const std::string b = ms(double(block) / 1e6);
        Case c{"Blocks" + b + (dropout ? "Lost300" : "") + "WayBack" + ms(double(wayBack) / 1e6),
               "blocks every " + b + " ms" + (dropout ? ", 300 ms lost" : "") + ", way back " +
                   ms(double(wayBack) / 1e6) + " ms",
               lost(dropout ? std::vector<std::pair<int64_t, int64_t>>{{kD, 300 * kMs}}
                            : std::vector<std::pair<int64_t, int64_t>>{}),
               kD + 5000 * kMs, {}};
        if (dropout) c.silences = {at(kD, 300)}, c.lostSeconds = 0.3, c.lostGaps = 1;
        c.device.block = block;
        c.device.clocked = true;
        c.server = slowWayBack(wayBack, -100'000 * kMs, 100'000 * kMs);
        c.endSlackMs = double(block) / 1e6 + 35;
        rows.push_back(c);
      }
    }
  }
  // One that does not say how much it holds: in a pause its reports grow
  // with their instant. Blocks half a second apart are judged with the
  // next; two seconds apart, the block after the dropout goes as late after
  // a second and a half and the loss is found with the next block, where
  // its silence goes in: the block in between lies early by it.
  for (const int64_t block : {40 * kMs, 100 * kMs, 500 * kMs, 2000 * kMs}) {
    const std::string b = ms(double(block) / 1e6);
    Case c{"ClocklessBlocks" + b + "Lost300", "blocks every " + b + " ms without a latency of their own, 300 ms lost",
           lost({{kD, 300 * kMs}}), kD + 5000 * kMs, {at(kD, 300)}, 0.3, 1};
    c.device.block = block;
    c.endSlackMs = double(block) / 1e6 + 35;
    if (block > SourceTimeline::kLongestBlockHoldNanos) {
      c.silences = {at(kD + block - 300 * kMs, 300)};
      c.looseFrom = kD + 299 * kMs;
      c.looseTo = kD + block;
      c.looseMs = 300;
    }
    rows.push_back(c);
  }
  // The same in blocks of 40 and 100 ms once the source has run a minute,
  // its take started 2 s before the dropout.
  for (const int64_t block : {40 * kMs, 100 * kMs}) {
    const std::string b = ms(double(block) / 1e6);
    constexpr int64_t kLater = kD + 60'000 * kMs;
    Case c{"ClocklessBlocks" + b + "Lost300AfterAMinute",
           "blocks every " + b + " ms without a latency of their own, 300 ms lost after a minute",
           lost({{kLater, 300 * kMs}}), kLater + 3000 * kMs, {at(kLater, 300)}, 0.3, 1};
    c.device.block = block;
    c.takeStart = kLater - 2000 * kMs;
    c.endSlackMs = double(block) / 1e6 + 35;
    rows.push_back(c);
  }
  // Audio lost inside one block, 100 ms into a block of 500 ms: the block
  // comes whole in time but 300 ms short, and nothing tells where in it the
  // loss lay. One silence of its length in that block, told; the 100 ms
  // recorded before the loss lie up to the loss late.
  for (const bool clocked : {true, false}) {
    Case c{clocked ? "LostInsideABlock" : "ClocklessLostInsideABlock",
           std::string("300 ms lost inside a block of 500 ms ") + (clocked ? "with" : "without") +
               " a latency of its own",
           lost({{kD + 100 * kMs, 300 * kMs}}), kD + 5000 * kMs, {{kD, 300, 200}}, 0.3, 1};
    c.device.block = 500 * kMs;
    c.device.clocked = clocked;
    c.endSlackMs = 535;
    c.looseFrom = kD;
    c.looseTo = kD + 100 * kMs;
    c.looseMs = -300;
    c.looseUpTo = true;
    rows.push_back(c);
  }
  return rows;
}

std::vector<Case> driftRows() {
  std::vector<Case> rows;
  for (const double ppm : {-2000.0, -1000.0, 1000.0, 2000.0}) {
    Case c{std::string("Clock") + (ppm < 0 ? "Slow" : "Fast") + ms(std::abs(ppm)),
           "a clock " + ms(std::abs(ppm)) + " ppm " + (ppm < 0 ? "slow" : "fast") + " for 60 s", lost({}),
           kTakeStart + 60'000 * kMs, {}};
    c.device.ppm = ppm;
    c.drifts = true;
    // The stamps follow the least report of the last second: that far
    // behind a clock that runs slow.
    c.toleranceMs = 1.0 + std::abs(ppm) * 1e-3;
    rows.push_back(c);
  }
  return rows;
}

// Sources that run for minutes, handing over their audio in blocks of 10 ms
// to 2 s, with a clock of their own (their latency covers what they hold) or
// without (a pipe), whose clocks run up to 1000 ppm apart from the
// computer's; a take starts after four minutes and lasts one. Nothing is
// lost: no loss is told, no silence written. Every stamp lies within 2 ms of
// where its audio was recorded, plus what the clock drifts over one block
// (a block's frames share one reading); the file starts there and follows
// its samples one after another.
std::vector<Case> longRows() {
  std::vector<Case> rows;
  struct Block {
    const char* name;
    int64_t nanos;
  };
  constexpr Block kBlocks[] = {{"10", 10 * kMs},         {"21_33", 21'333'333},    {"42_67", 42'666'667},
                               {"100", 100 * kMs},       {"170_67", 170'666'667},  {"500", 500 * kMs},
                               {"2000", 2000 * kMs}};
  for (const Block& block : kBlocks) {
    for (const bool clocked : {true, false}) {
      for (const double ppm : {-1000.0, -300.0, -100.0, 0.0, 100.0, 300.0, 1000.0}) {
        const std::string clock = ppm == 0 ? "OnTime" : std::string(ppm < 0 ? "Slow" : "Fast") + ms(std::abs(ppm));
        Case c{std::string("Long") + (clocked ? "Clocked" : "Clockless") + block.name + clock,
               std::string("blocks of ") + block.name + " ms " + (clocked ? "with" : "without") +
                   " a latency of their own, a clock " + (ppm == 0 ? "on time" : ms(std::abs(ppm)) + " ppm " +
                   (ppm < 0 ? "slow" : "fast")) + ", a take after four minutes",
               lost({}), 300'000 * kMs, {}};
        c.device.block = block.nanos;
        c.device.clocked = clocked;
        c.device.ppm = ppm;
        c.takeStart = 240'000 * kMs;
        c.drifts = true;
        c.everyStamp = true;
        c.toleranceMs = 2.0 + std::abs(ppm) * 1e-6 * double(block.nanos) / 1e6;
        c.endSlackMs = double(block.nanos) / 1e6 + 35;
        rows.push_back(c);
      }
    }
  }
  return rows;
}

std::vector<Case> allRows() {
  std::vector<Case> all;
  for (auto rows : {lossRows(), slowRoundTripRows(), lateRows(), startRows(), blockRows(), driftRows(), longRows()})
    all.insert(all.end(), rows.begin(), rows.end());
  return all;
}

class SourceLossFiles : public ::testing::TestWithParam<Case> {};

TEST_P(SourceLossFiles, EveryLossIsSilenceOfItsLengthInPlaceAndEverySampleLiesWhereItWasRecorded) {
  const Case& c = GetParam();
  SCOPED_TRACE(c.what);
  const DeviceModel& device = c.device;
  const int64_t base = c.origin;
  Driver d(device.source(), kRate, std::min(device.start, base));
  d.reportMade = [&device](int64_t t) { return device.reportMade(t); };
  if (c.server) c.server(d);
  int64_t takeStart = base + c.takeStart;
  size_t fromRead = 0;
  if (c.earlierStop) {
    d.runUntil(base + c.earlierStop);
    d.letGo();
    takeStart = base + c.earlierStop + 1000 * kMs;
  }
  // A source that ran for minutes is joined by the take's capture a moment
  // before the take starts, as a capture joins a running source.
  if (c.everyStamp) {
    d.runUntil(takeStart - 100 * kMs);
    fromRead = d.reads().size();
  }
  d.runUntil(takeStart);
  if (c.earlierStop) fromRead = d.reads().size();
  d.runUntil(base + c.stop);
  d.letGo();
  if (c.everyStamp) {
    // The whole run, read by read: the stamps against where the audio was
    // recorded, from the first read on.
    EXPECT_TRUE(d.losses().empty()) << d.losses().size() << " reads after a loss, the first at "
                                    << (d.losses().empty() ? 0.0 : double(d.reads()[d.losses()[0]].at - base) / 1e9)
                                    << " s";
    EXPECT_EQ(d.timeline().lostFrames(), 0);
    const auto errors = d.errorsMs();
    ASSERT_FALSE(errors.empty());
    const auto [least, most] = std::minmax_element(errors.begin(), errors.end());
    const size_t worstRead = std::abs(*least) > std::abs(*most) ? size_t(least - errors.begin())
                                                                : size_t(most - errors.begin());
    std::printf("%s: %zu reads, stamps %+.3f ... %+.3f ms from where their audio was recorded (worst at %.1f s)\n",
                c.what.c_str(), errors.size(), *least, *most, double(d.reads()[worstRead].at - base) / 1e9);
    EXPECT_LE(std::abs(errors[worstRead]), c.toleranceMs)
        << "ms from where its audio was recorded, read at " << double(d.reads()[worstRead].at - base) / 1e9 << " s";
  }
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const Outcome out = recordTake(d, device, takeStart, dir.filePath("take.wav"), fromRead);

  std::printf("%s:\n  silences:", c.what.c_str());
  for (const auto& s : out.silences)
    std::printf(" %.2f ms at %+.2f ms", s.lengthMs, (s.atNanos - double(base + kD)) / 1e6);
  std::printf(" (from the first dropout's time)\n  lost %.4f s in %lld gaps\n", out.lostSeconds,
              static_cast<long long>(out.lostGaps));
  ASSERT_FALSE(out.placed.empty()) << "nothing in the file";

  // The silences: as many as expected, each of its length at its place, and
  // the loss told is the silence written.
  EXPECT_EQ(out.silences.size(), c.silences.size());
  double written = 0;
  for (const auto& s : out.silences) written += s.lengthMs / 1e3;
  for (size_t i = 0; i < std::min(c.silences.size(), out.silences.size()); ++i) {
    const auto& want = c.silences[i];
    const auto& got = out.silences[i];
    EXPECT_NEAR(got.lengthMs, want.lengthMs, c.toleranceMs) << "silence " << i;
    const double from = double(base + want.from);
    EXPECT_NEAR(got.atNanos, std::clamp(got.atNanos, from, from + want.withinMs * 1e6), c.toleranceMs * 1e6)
        << "silence " << i;
  }
  EXPECT_EQ(out.lostGaps, c.lostGaps);
  EXPECT_NEAR(out.lostSeconds, c.lostSeconds, c.toleranceMs * 1e-3 * std::max<double>(1, double(c.lostGaps)));
  EXPECT_NEAR(out.lostSeconds, written, 1e-4) << "the loss told against the silence written";

  // Every sample in its place; a drifting clock's file follows its samples
  // from a start in place.
  double worst = 0;
  size_t worstAt = 0;
  for (size_t i = 0; i < out.placed.size(); ++i) {
    const auto& p = out.placed[i];
    const double expected = c.drifts ? (p.fileNanos - double(takeStart)) * c.device.ppm * 1e-6 / 1e6 : 0;
    const double off = std::abs(p.errorMs - expected);
    const double recorded = p.recordedNanos - double(base);
    if (recorded >= double(c.looseFrom) && recorded < double(c.looseTo)) {
      const double least = c.looseUpTo ? std::min(0.0, -c.looseMs) : -c.looseMs;
      const double most = c.looseUpTo ? std::max(0.0, -c.looseMs) : -c.looseMs;
      EXPECT_NEAR(p.errorMs, std::clamp(p.errorMs, least, most), c.toleranceMs)
          << "ms from where a sample recorded at " << recorded / 1e6
                                                       << " ms was recorded";
      continue;
    }
    if (off > worst) worst = off, worstAt = i;
  }
  const auto& last = out.placed.back();
  std::printf("  worst place %.3f ms (recorded %+.1f ms from the first dropout); last sample recorded %.2f ms "
              "before the stop, placed %+.3f ms; the file ends %.2f ms before the stop\n",
              worst, (out.placed[worstAt].recordedNanos - double(base + kD)) / 1e6,
              (double(base + c.stop) - last.recordedNanos) / 1e6, last.errorMs,
              (double(base + c.stop) - out.endNanos) / 1e6);
  EXPECT_LE(worst, c.toleranceMs) << "ms from where a sample was recorded";
  if (c.everyStamp) {
    EXPECT_LE(out.headMs, c.toleranceMs) << "ms of silence at the file's head";
  }
  // Nothing that had reached us is left out at the stop (a clock that runs
  // slow recorded that much less by then).
  const double slow = c.drifts ? std::max(0.0, -c.device.ppm) * 1e-6 * double(c.stop - c.takeStart) : 0;
  EXPECT_LE(double(base + c.stop) - out.endNanos, c.endSlackMs * 1e6 + slow) << "ns of the take missing at its end";
}

INSTANTIATE_TEST_SUITE_P(Feeds, SourceLossFiles, ::testing::ValuesIn(allRows()),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });


// A source that hands over its audio in blocks, stopped at every moment
// across 30 s of them (every 37 ms, which lands at every phase of a block
// and of any window its own pauses are judged in). With nothing lost, every
// stop tells nothing: the file ends at the last block delivered, without
// silence. With the device dropping out for good at a block's end, a stop
// in the pause after that block, no longer than the source's own pauses
// and a delivery's slack (30 ms), tells nothing either; a stop once the
// next block is overdue by more fills the file with silence from the last
// block to the server's last word before the stop, told as one lost gap.
TEST(SourceLossStops, AStopBetweenBlocksEndsAtTheLastBlockAndOnlyAnOverdueBlockIsALoss) {
  struct Row {
    int64_t block;
    bool clocked;
    bool dropout;
  };
  std::vector<Row> rows;
  for (const bool dropout : {false, true})
    for (const int64_t block : {100 * kMs, 500 * kMs, 2000 * kMs})
      for (const bool clocked : {false, true}) rows.push_back({block, clocked, dropout});
  constexpr int64_t kStep = 37 * kMs;
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  for (const Row& row : rows) {
    const std::string what = "blocks of " + ms(double(row.block) / 1e6) + " ms " +
                             (row.clocked ? "with" : "without") + " a latency of their own" +
                             (row.dropout ? ", the device gone for good" : "");
    SCOPED_TRACE(what);
    // Stops from 20 s to 50 s; with a dropout, from the block before it to
    // three blocks into it, the dropout at moments across those 30 s.
    struct Sweep {
      int64_t dropoutAt;  // 0: none
      int64_t from, to;
    };
    std::vector<Sweep> sweeps;
    if (!row.dropout) {
      sweeps.push_back({0, 20'000 * kMs, 50'000 * kMs});
    } else {
      for (int64_t at = 20'000 * kMs; at < 50'000 * kMs; at += 7'370 * kMs) {
        const int64_t boundary = at / row.block * row.block;
        const int64_t phase = int64_t(sweeps.size()) * 7 * kMs % kStep;  // each sweep stops at other moments
        sweeps.push_back({boundary, boundary - row.block + phase, boundary + 3 * row.block});
      }
    }
    int stops = 0, told = 0, falseTold = 0, untold = 0;
    for (const Sweep& sweep : sweeps) {
      DeviceModel device = lost(sweep.dropoutAt ? std::vector<std::pair<int64_t, int64_t>>{{sweep.dropoutAt, 600'000 * kMs}}
                                                : std::vector<std::pair<int64_t, int64_t>>{});
      device.block = row.block;
      device.clocked = row.clocked;
      Driver d(device.source());
      d.reportMade = [&device](int64_t t) { return device.reportMade(t); };
      for (int64_t stop = sweep.from; stop < sweep.to; stop += kStep) {
        d.runUntil(kStart + stop);
        // The take's stop, on a copy of the running source: the source runs
        // on for the next stop.
        Driver at = d;
        // The take started a block and 600 ms before it (or before the
        // dropout); its capture joined the source a moment earlier.
        const int64_t takeStart =
            kStart + (sweep.dropoutAt ? std::min(stop, sweep.dropoutAt) : stop) - row.block - 600 * kMs;
        size_t fromRead = 0;
        while (fromRead < at.reads().size() && at.reads()[fromRead].at < takeStart - 100 * kMs) ++fromRead;
        at.letGo();
        const int64_t received = at.timeline().position();
        // Host ns right after the last frame delivered.
        const double lastBlockEnd = device.truthNanos(received - 1) + 1e9 / double(kRate);
        const QString path = dir.filePath(QString("stop%1.wav").arg(stops));
        const Outcome out = recordTake(at, device, takeStart, path, fromRead);
        QFile::remove(path);
        ++stops;
        // How long nothing had come at the stop.
        int64_t lastArrival = device.blockAt(kStart + stop - 1);
        if (sweep.dropoutAt) lastArrival = std::min(lastArrival, kStart + sweep.dropoutAt);
        const int64_t pause = kStart + stop - lastArrival;
        // Overdue, as the server's reports in the pause show: those of a
        // source without a latency of its own grow with their instant; a
        // source whose latency covers what it holds shows nothing until its
        // next block.
        const bool overdue = !row.clocked && sweep.dropoutAt && lastArrival >= kStart + sweep.dropoutAt &&
                             pause > row.block + SourceTimeline::kPauseNanos;
        const std::string when = "stopped " + std::to_string(double(stop) / 1e9) + " s in, " +
                                 std::to_string(double(pause) / 1e6) + " ms after the last block";
        if (!overdue) {
          // The file ends at the last block delivered, less the buffer in hand.
          const double short_ = (lastBlockEnd - out.endNanos) / 1e6;
          const bool wrong = !out.silences.empty() || out.lostGaps != 0 || out.lostSeconds != 0 || short_ < -0.1 ||
                             short_ > 10.1;
          if (wrong && ++falseTold <= 5)
            ADD_FAILURE() << when << ": " << out.lostSeconds << " s told lost in " << out.lostGaps << " gaps, "
                          << out.silences.size() << " silences written, the file ending " << short_
                          << " ms before the last block delivered";
          continue;
        }
        ++told;
        // Silence from the last block to the last report before the stop
        // (asked for every 10 ms while nothing comes, back in a millisecond).
        const bool filled = out.silences.size() == 1 && out.lostGaps == 1 &&
                            std::abs(out.silences[0].atNanos - lastBlockEnd) < 1e6 &&
                            out.endNanos <= double(kStart + stop) && out.endNanos > double(kStart + stop - 12 * kMs) &&
                            std::abs(out.lostSeconds - out.silences[0].lengthMs / 1e3) < 1e-4;
        if (!filled && ++untold <= 5)
          ADD_FAILURE() << when << ": " << out.silences.size() << " silences ("
                        << (out.silences.empty() ? 0.0 : out.silences[0].lengthMs) << " ms at "
                        << (out.silences.empty() ? 0.0 : (out.silences[0].atNanos - lastBlockEnd) / 1e6)
                        << " ms from the last block), told " << out.lostSeconds << " s in " << out.lostGaps
                        << " gaps, the file ending " << (double(kStart + stop) - out.endNanos) / 1e6
                        << " ms before the stop";
      }
    }
    std::printf("%s: %d stops, %d of them with the next block overdue; %d told falsely or cut short, %d not "
                "filled as overdue\n",
                what.c_str(), stops, told, falseTold, untold);
    EXPECT_EQ(falseTold, 0);
    EXPECT_EQ(untold, 0);
    if (row.dropout && !row.clocked) {
      EXPECT_GT(told, 0);
    }
  }
}

}  // namespace
}  // namespace trovix::testing
