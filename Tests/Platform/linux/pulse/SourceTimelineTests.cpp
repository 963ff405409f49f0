#include "Platform/linux/pulse/SourceTimeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Platform/linux/pulse/TimelineDriver.h"

namespace trovix::testing {
namespace {

__extension__ typedef __int128 Wide;
// Host nanoseconds as frames at `rate`, whole and fraction, worked out in
// 128-bit integers: at any uptime, and apart from the timeline's own
// arithmetic.
double exactFrames(int64_t nanos, int64_t rate) {
  const Wide product = Wide(nanos) * rate;
  const Wide whole = product / 1'000'000'000;
  return double(int64_t(whole)) + double(int64_t(product - whole * 1'000'000'000)) / 1e9;
}
// How far a read may start from the end of the one before: the stamps follow
// the server's reports by two frames a read at most, and a frame of rounding.
constexpr int64_t kSlack = 3;

// Posts every 10 ms what was recorded since, at `ppm` off the host clock.
int64_t steadyPosts(int64_t t, double ppm = 0) {
  if (t < kStart) return 0;
  const int64_t tick = (t - kStart) / (10 * kMs) * (10 * kMs);
  return int64_t(double(framesAt(tick)) * (1 + ppm * 1e-6));
}

// A report made late by the server's own main thread: now and then a few
// milliseconds, once in a while tens.
double lateNoise(int64_t t) {
  const int64_t ms = t / kMs;
  if (ms % 997 == 0) return 25 * 48.0;
  return double(ms % 7) * 0.15 * 48.0;
}

TEST(SourceTimeline, AStreamThatRunsSteadilyIsStampedWhereItWasRecordedWithoutAJump) {
  Source s{[](int64_t t) { return steadyPosts(t); },
           [](int64_t t) { return double(framesAt(kStart)) + lateNoise(t); },
           [](int64_t p) { return double(framesAt(kStart) + p); }};
  Driver d(s);
  d.runUntil(kStart + 20'000 * kMs);
  ASSERT_GT(d.reads().size(), 1900u);
  EXPECT_TRUE(d.losses().empty());
  EXPECT_TRUE(d.jumps(kSlack).empty());
  for (double e : d.errorsMs()) ASSERT_NEAR(e, 0.0, 0.5);
}

// A device whose clock runs 1000 ppm fast or slow: every frame follows the one
// before (the stamps move with the clock by a few frames a read at most), no
// audio counts as lost, and the stamps stay near where the audio was recorded.
TEST(SourceTimeline, DriftMovesTheStampsSmoothlyAndIsNeverALoss) {
  for (const double ppm : {-1000.0, 1000.0}) {
    SCOPED_TRACE(ppm);
    const double speed = 1 + ppm * 1e-6;
    Source s{[ppm](int64_t t) { return steadyPosts(t, ppm); },
             [speed](int64_t t) {
               // The server's write index runs at the device's clock.
               const int64_t tick = std::max<int64_t>(0, (t - kStart) / (10 * kMs) * (10 * kMs));
               return double(framesAt(kStart + tick)) - double(framesAt(tick)) * speed + lateNoise(t);
             },
             [speed](int64_t p) { return double(framesAt(kStart)) + double(p) / speed; }};
    Driver d(s);
    d.runUntil(kStart + 90'000 * kMs);
    EXPECT_TRUE(d.losses().empty());
    EXPECT_TRUE(d.jumps(kSlack).empty());
    const auto errors = d.errorsMs();
    ASSERT_FALSE(errors.empty());
    // After its first second the stamps keep within 2 ms of the recording
    // (90 ms apart from a plain count by the end).
    for (size_t i = 100; i < errors.size(); ++i) ASSERT_NEAR(errors[i], 0.0, 2.0) << "read " << i;
  }
}

// The device delivers nothing for a while and then goes on from the present:
// what it did not deliver is lost, once, by its length, at its place; the
// audio after it is stamped where it was recorded. The same pause followed by
// everything owed at once is only late: nothing is lost and no stamp moves.
TEST(SourceTimeline, APauseIsALossOnlyWhenTheAudioNeverComes) {
  struct Case {
    const char* what;
    int64_t pause;
    bool deliversOwed;
  };
  for (const Case c : {Case{"300 ms lost", 300 * kMs, false}, Case{"60 ms lost", 60 * kMs, false},
                       Case{"60 ms late", 60 * kMs, true}, Case{"2 s late", 2000 * kMs, true}}) {
    SCOPED_TRACE(c.what);
    const int64_t from = kStart + 3000 * kMs;
    const int64_t before = framesAt(from - kStart);  // frames recorded before the pause
    const int64_t lost = c.deliversOwed ? 0 : framesAt(c.pause);
    Source s{[=](int64_t t) {
               if (t < from + c.pause) return std::min(steadyPosts(t), before);
               return steadyPosts(t) - lost;
             },
             [=](int64_t t) {
               // While nothing comes the write index stands still; once the
               // audio flows again it is behind by what was lost.
               const double base = double(framesAt(kStart)) + lateNoise(t);
               if (t < from) return base;
               if (t < from + c.pause) return base + double(framesAt(t - from));
               return base + double(lost);
             },
             [=](int64_t p) { return double(framesAt(kStart) + p + (p >= before ? lost : 0)); }};
    Driver d(s);
    d.runUntil(kStart + 6000 * kMs);
    const auto losses = d.losses();
    const auto errors = d.errorsMs();
    for (size_t i = 0; i < errors.size(); ++i) ASSERT_NEAR(errors[i], 0.0, 1.0) << "read " << i;
    if (c.deliversOwed) {
      EXPECT_TRUE(losses.empty());
      EXPECT_TRUE(d.jumps(kSlack).empty());
      EXPECT_EQ(d.timeline().lostFrames(), 0);
    } else {
      ASSERT_EQ(losses.size(), 1u);
      EXPECT_EQ(d.jumps(kSlack), losses);
      EXPECT_NEAR(double(d.timeline().lostFrames()), double(lost), 48.0);
    }
  }
}

// A source that was only late, while the reports look like a loss for a
// while: a busy server reports it 15 ms behind for a fifth of a second, or
// 12 to 20 ms behind for up to 600 ms while the machine is stalled; one
// report says 11 ms and the reader's thread is then held up, so that it next
// runs when a short wait would have ended; one report carries an instant half
// a second after its arrival (a clock step between the server's stamp and its
// conversion). Nothing is lost and no stamp moves.
TEST(SourceTimeline, ReportsThatSeemToShowALossForAWhileAreNoLoss) {
  struct Case {
    const char* what;
    int64_t behindFor;  // the reports after the pause say "behind" this long
    double behindMs;
    int64_t clientLateFor;  // the reader does not run from 3 ms after the pause for this long
    int64_t instantAhead = 0;  // the "behind" reports' instants lie this far after their arrival
  };
  for (const Case c : {Case{"reported behind for 200 ms", 200 * kMs, 15.0, 0},
                       Case{"reported 12 ms behind for 300 ms", 300 * kMs, 12.0, 0},
                       Case{"reported 12 ms behind for 600 ms", 600 * kMs, 12.0, 0},
                       Case{"reported 20 ms behind for 600 ms", 600 * kMs, 20.0, 0},
                       Case{"one report behind, the reader held up", 3 * kMs, 11.0, 170 * kMs},
                       Case{"one report behind, its instant after its arrival", 3 * kMs, 15.0, 0, 500 * kMs}}) {
    SCOPED_TRACE(c.what);
    const int64_t from = kStart + 3000 * kMs, pause = 40 * kMs;
    const int64_t before = framesAt(from - kStart);
    // Late by the pause, then everything owed at once.
    Source s{[=](int64_t t) { return t < from + pause ? std::min(steadyPosts(t), before) : steadyPosts(t); },
             [=](int64_t t) {
               const double base = double(framesAt(kStart)) + lateNoise(t);
               if (t >= from + pause && t < from + pause + c.behindFor) return base + c.behindMs * 48.0;
               return base;
             },
             [](int64_t p) { return double(framesAt(kStart) + p); }};
    Driver d(s);
    d.clientLate = [=](int64_t t) { return t >= from + pause + 3 * kMs && t < from + pause + 3 * kMs + c.clientLateFor; };
    d.reportInstant = [=](int64_t t) {
      return t >= from + pause && t < from + pause + c.behindFor ? t + c.instantAhead : t;
    };
    d.runUntil(kStart + 5000 * kMs);
    EXPECT_TRUE(d.losses().empty());
    EXPECT_TRUE(d.jumps(kSlack).empty());
    EXPECT_EQ(d.timeline().lostFrames(), 0);
    double worst = 0;
    for (double e : d.errorsMs()) worst = std::max(worst, std::abs(e));
    EXPECT_LT(worst, 1.0) << "ms from where the audio was recorded";
  }
}

// A feed that falls behind: one lone chunk comes 90 ms late, then nothing
// for 300 ms, then all it owes. All of it was late; nothing is lost and no
// stamp moves, whether
// - the backlog is caught up at ten times real time: the lone chunk's bound
//   holds through the pause (nothing stands by it there), and the backlog's
//   bounds fall through it on their way down to where the audio was
//   recorded, the one that passes near it telling nothing; or
// - the server places the audio 1.5 ms before it reaches us and makes the
//   report asked for at the chunk's arrival a millisecond later: that
//   report of the same frames lies just under the chunk's bound, and tells
//   nothing new either (a clockless source's growth does not show in so
//   short a time).
TEST(SourceTimeline, ALoneLateChunkBeforeAPauseIsNoLoss) {
  struct Case {
    const char* what;
    int64_t catchUp;       // times real time; 0: all at once
    double serverEarlyMs;  // the server's reports lie this much before our arrivals
    int64_t reportAfter;   // a report asked for at the chunk's arrival is made this much later
  };
  for (const Case c : {Case{"the backlog's bounds fall through", 10, 0.0, 0},
                       Case{"its own report lies just under it", 0, 1.5, kMs}}) {
    SCOPED_TRACE(c.what);
    const int64_t from = kStart + 3000 * kMs;  // the feed stops writing
    const int64_t lone = from + 100 * kMs, resumes = from + 400 * kMs;
    const int64_t before = framesAt(from - kStart);
    const auto posted = [=](int64_t t) {
      if (t < from) return steadyPosts(t);
      if (t < lone) return before;
      if (t < resumes) return before + framesAt(10 * kMs);
      if (c.catchUp == 0) return steadyPosts(t);
      return std::min(steadyPosts(t), before + framesAt(10 * kMs) + framesAt(c.catchUp * (t - resumes)));
    };
    Source s{posted, [=](int64_t t) { return double(framesAt(t)) - double(posted(t)) - c.serverEarlyMs * 48; },
             [](int64_t p) { return double(framesAt(kStart) + p); }};
    Driver d(s);
    d.reportMade = [=](int64_t t) { return t >= lone && t < lone + kMs ? t + c.reportAfter : t; };
    d.runUntil(kStart + 5000 * kMs);
    EXPECT_TRUE(d.losses().empty());
    EXPECT_EQ(d.timeline().lostFrames(), 0);
    EXPECT_TRUE(d.jumps(kSlack).empty());
    for (double e : d.errorsMs()) ASSERT_NEAR(e, -c.serverEarlyMs, 0.5);
  }
}

// A pipe source fed in 500 ms blocks misses 300 ms between two blocks; the
// rest of the next block, 300 ms, comes on its own, then whole blocks again
// (a click cut the feed there). The loss goes before the piece, every frame
// where it was recorded, when:
// - everything comes on time;
// - the piece comes 2 ms later than the block after it: the block's bound
//   falls a little under the piece's, and the piece's own bound, which held
//   half a second, stands by it (waiting for the block after that would
//   outlast a second);
// - the block after the piece comes 14 ms late, telling nothing of it: the
//   piece waits for the block after that, a second after it, as long as two
//   of the source's pauses.
// Else the piece went as late and the loss before the block after it, the
// piece 300 ms early.
TEST(SourceTimeline, ADropoutBetweenBlocksIsPlacedWhenTheBlocksAfterItComeLate) {
  constexpr int64_t kBlock = 500 * kMs;
  struct Case {
    const char* what;
    int64_t pieceLate, nextLate;
  };
  for (const Case c : {Case{"on time", 0, 0}, Case{"the piece 2 ms late", 2 * kMs, 0},
                       Case{"the block after it 14 ms late", 0, 14 * kMs}}) {
    SCOPED_TRACE(c.what);
    const int64_t gapFrom = kStart + 3000 * kMs, gapTo = gapFrom + 300 * kMs, cut = gapTo + 300 * kMs;
    const int64_t before = framesAt(gapFrom - kStart), lost = framesAt(gapTo - gapFrom);
    // Frames recorded by host time t, less the gap's.
    const auto recorded = [=](int64_t t) {
      return t <= gapFrom ? framesAt(t - kStart) : before + framesAt(std::max<int64_t>(t - gapTo, 0));
    };
    const auto posted = [=](int64_t t) {
      if (t < cut) return t < kStart ? int64_t(0) : recorded(std::min(kStart + (t - kStart) / kBlock * kBlock, gapFrom));
      if (t < cut + c.pieceLate) return before;
      if (t >= cut + kBlock && t < cut + kBlock + c.nextLate) return recorded(cut);
      return recorded(cut + (t - cut) / kBlock * kBlock);
    };
    Source s{posted, [=](int64_t t) { return double(framesAt(t)) - double(posted(t)); },
             [=](int64_t p) { return double(framesAt(kStart) + p + (p >= before ? lost : 0)); }};
    Driver d(s);
    d.runUntil(kStart + 6000 * kMs);
    const auto losses = d.losses();
    ASSERT_EQ(losses.size(), 1u);
    EXPECT_EQ(d.reads()[losses[0]].position, before);
    EXPECT_NEAR(double(d.timeline().lostFrames()), double(lost), 2.0);
    for (double e : d.errorsMs()) ASSERT_NEAR(e, 0.0, 0.1);
  }
}

// A pipe source fed in blocks of 100 or 500 ms, a few of them in a row
// handed over 10 to 30 ms late, as on a busy machine, then on time again:
// late, not lost; nothing is told and every frame lies where it was
// recorded. The same source missing audio between two blocks: every block
// after it comes late by as much, and the loss is told, one silence in its
// place, before the stop (the audio after the pause waits as long as it may
// for a block on time), also when the blocks after the audio right after
// the dropout are all handed over a little late, or one of them a little
// less late just before the verdict.
TEST(SourceTimeline, BlocksLateSeveralInARowAreLateAndADropoutBetweenBlocksIsFound) {
  struct Case {
    int64_t block;
    std::vector<int64_t> lates;  // blocks late in a row, each by this many ms
    int64_t lost = 0;            // this much lost at the dropout
    int64_t firstLate = 0;       // the first late block, counted in blocks from the dropout
  };
  const Case cases[] = {
      {100 * kMs, {12, 12}},
      {100 * kMs, {20, 20, 20}},
      {100 * kMs, {30, 30, 30, 30, 30}},
      {500 * kMs, {11, 11}},
      {500 * kMs, {21, 21}},
      {500 * kMs, {30, 30}},
      // lateness growing block after block for longer than the audio waits,
      // then on time: the audio after the first pause goes as late, the
      // block on time shows it was
      {500 * kMs, {11, 26, 41}},
      {100 * kMs, {}, 20 * kMs},
      {100 * kMs, {}, 300 * kMs},
      {500 * kMs, {}, 20 * kMs},
      {500 * kMs, {}, 300 * kMs},
      // the audio right after the dropout on time and every block after it
      // late: the blocks lie far nearer the audio after the pause than
      // where the stamps were
      {500 * kMs, {12, 12}, 300 * kMs, 2},
      {500 * kMs, {19, 15}, 300 * kMs, 2},
      {100 * kMs, std::vector<int64_t>(10, 15), 300 * kMs, 5},
      // the blocks after it 7 ms late, one on time just before the audio
      // after the dropout has waited its time: the least falls by 2 ms
      {100 * kMs, {2, 7, 7, 7, 7, 7, 7, 7, 7, 7, 0}, 300 * kMs, 4},
  };
  for (const Case& c : cases) {
    std::string lates;
    for (int64_t l : c.lates) lates += " " + std::to_string(l);
    SCOPED_TRACE("blocks of " + std::to_string(c.block / kMs) + " ms, " + std::to_string(c.lost / kMs) +
                 " ms lost, late by" + lates + " ms from block " + std::to_string(c.firstLate));
    const int64_t from = kStart + 4000 * kMs;  // the first late block's, or the dropout's
    const int64_t before = framesAt(from - kStart), lost = framesAt(c.lost);
    // Frames recorded by host time t, less those lost.
    const auto recorded = [=](int64_t t) {
      return t <= from ? framesAt(t - kStart) : before + framesAt(std::max<int64_t>(t - from - c.lost, 0));
    };
    const auto posted = [=](int64_t t) {
      if (t < kStart) return int64_t(0);
      int64_t handed = kStart + (t - kStart) / c.block * c.block;
      // A late block is handed over that late after it was due.
      const int64_t k = (handed - from) / c.block - c.firstLate;
      if (handed >= from && k >= 0 && k < int64_t(c.lates.size()) && t < handed + c.lates[size_t(k)] * kMs)
        handed -= c.block;
      return recorded(handed);
    };
    Source s{posted, [=](int64_t t) { return double(framesAt(t)) - double(posted(t)); },
             [=](int64_t p) { return double(framesAt(kStart) + p + (p >= before ? lost : 0)); }};
    Driver d(s);
    // The stop comes two seconds after the dropout: its verdict came
    // before.
    d.runUntil(from + 2000 * kMs);
    const auto losses = d.losses();
    if (c.lost) {
      EXPECT_EQ(losses.size(), 1u);
      if (losses.size() != 1) continue;
      EXPECT_EQ(d.reads()[losses[0]].position, before);
      EXPECT_NEAR(double(d.timeline().lostFrames()), double(lost), 2.0);
    } else {
      EXPECT_TRUE(losses.empty());
      EXPECT_EQ(d.timeline().lostFrames(), 0);
    }
    double worst = 0;
    for (double e : d.errorsMs()) worst = std::abs(e) > std::abs(worst) ? e : worst;
    EXPECT_NEAR(worst, 0.0, 0.1) << "ms from where the audio was recorded, at worst";
  }
}

// A pipe source fed in 500 ms blocks by a program the machine holds up, the
// blocks after it on time; the audio was late, not after lost audio:
// - one block goes into the pipe from 13 ms after it was due, all but its
//   last 37 ms, the rest 29 and 36 ms later: the bounds of the late block
//   fall from one piece to the next by less than a loss, but none held
//   before the next fell, so nothing stands by them;
// - the program is held up 300 ms halfway through writing a block: the rest
//   of it comes 312 ms late, then, the program writing its pieces as they
//   fall due but 12 ms behind, three of 5 ms (its feed cut there), then a
//   pause: the bounds of those pieces, 10 ms apart, agree, but they are of
//   one delivery, and the next block shows them late;
// - a program feeding a pipe 1 ms at a time is held up 54 ms, then hands
//   its pieces over in bursts 35 ms apart, each 50 ms behind, for 150 ms,
//   then all it owes: the bursts' bounds agree, made past pauses, but the
//   audio after the first pause waits as long as it may before a loss is
//   told, and the catch-up shows it late (on a busy machine, a false 93 ms
//   silence before a take).
TEST(SourceTimeline, AFeedHeldUpIsLateNotLost) {
  constexpr int64_t kBlock = 500 * kMs;
  const int64_t due = kStart + 3000 * kMs;
  // Whole blocks on a grid from host time `from`.
  const auto blocks = [](int64_t t, int64_t from) { return framesAt(from - kStart + (t - from) / kBlock * kBlock); };
  struct Case {
    const char* what;
    std::function<int64_t(int64_t)> posted;
  };
  const Case cases[] = {
      {"a block written late in pieces",
       [=](int64_t t) {
         if (t < due || t >= due + 49 * kMs) return blocks(t, kStart);
         const int64_t upTo = t < due + 13 * kMs ? due - kBlock : t < due + 42 * kMs ? due - 37 * kMs : due - kMs;
         return framesAt(upTo - kStart);
       }},
      {"held up mid-block", [=](int64_t t) {
         const int64_t cut = due + 315 * kMs;
         if (t < due) return blocks(t, kStart);
         if (t < due + 312 * kMs) return framesAt(due - kStart - 250 * kMs);
         if (t < due + 317 * kMs) return framesAt(due - kStart);
         if (t < cut + 12 * kMs) return framesAt((t - 12 * kMs - kStart) / (5 * kMs) * (5 * kMs));
         return blocks(t, cut);
       }},
      {"a 1 ms feed held up, then in bursts behind", [=](int64_t t) {
         const int64_t held = due + 54 * kMs, caughtUp = held + 150 * kMs;
         const auto ms = [](int64_t at) { return framesAt((at - kStart) / kMs * kMs); };
         if (t < due || t >= caughtUp) return ms(t);
         if (t < held) return ms(due);
         return ms(held + (t - held) / (35 * kMs) * (35 * kMs) - 50 * kMs);
       }}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto posted = [&c](int64_t t) { return t < kStart ? int64_t(0) : c.posted(t); };
    Source s{posted, [=](int64_t t) { return double(framesAt(t)) - double(posted(t)); },
             [](int64_t p) { return double(framesAt(kStart) + p); }};
    Driver d(s);
    d.runUntil(kStart + 5000 * kMs);
    EXPECT_TRUE(d.losses().empty());
    EXPECT_EQ(d.timeline().lostFrames(), 0);
    for (double e : d.errorsMs()) ASSERT_NEAR(e, 0.0, 0.1);
  }
}

// A source that hands over a backlog when it starts, five seconds it held
// (a program feeding a pipe source that had to wait for a reader), half a
// second after the first audio, then runs in real time: the stamps go back to
// where its audio was recorded once the reports show it, not by a drift's
// half percent (that would keep them seconds late for minutes). Nothing is lost.
TEST(SourceTimeline, ABacklogHandedOverAtTheStartMovesTheStampsBack) {
  const int64_t backlog = framesAt(5000 * kMs), from = kStart + 500 * kMs, burst = 300 * kMs;
  const auto owed = [=](int64_t t) {
    return t < from ? 0 : std::min(backlog, backlog * std::min(t - from, burst) / burst);
  };
  Source s{[=](int64_t t) { return t < kStart ? 0 : steadyPosts(t) + owed(t); },
           [=](int64_t t) { return double(framesAt(kStart) - owed(t)) + lateNoise(t); },
           [=](int64_t p) { return double(framesAt(kStart) - backlog + p); }};
  Driver d(s);
  d.runUntil(kStart + 6000 * kMs);
  EXPECT_TRUE(d.losses().empty());
  EXPECT_EQ(d.timeline().lostFrames(), 0);
  const auto after = d.errorsMsFrom(framesAt(2500 * kMs) + backlog);  // two seconds after the backlog
  EXPECT_GT(after.size(), 300u);
  for (size_t i = 0; i < after.size(); ++i) ASSERT_NEAR(after[i], 0.0, 1.0) << "read " << i << " of those";
}

// A source that hands over two seconds at a time (and says so in its
// latency): every block is stamped where it was recorded and nothing is lost.
TEST(SourceTimeline, BlocksOfSecondsAreStampedInPlace) {
  Source s{[](int64_t t) { return t < kStart ? 0 : framesAt((t - kStart) / (2000 * kMs) * (2000 * kMs)); },
           [](int64_t t) { return double(framesAt(kStart)) + lateNoise(t); },
           [](int64_t p) { return double(framesAt(kStart) + p); }};
  Driver d(s);
  d.runUntil(kStart + 21'000 * kMs);
  ASSERT_GE(d.timeline().position(), framesAt(20'000 * kMs));
  EXPECT_TRUE(d.losses().empty());
  EXPECT_TRUE(d.jumps(kSlack).empty());
  for (double e : d.errorsMs()) ASSERT_NEAR(e, 0.0, 1.0);
}

// The reader's own thread held up for 80 ms: the server kept the stream, so
// the audio in hand is only read late.
TEST(SourceTimeline, AReaderHeldUpLosesNothing) {
  Source s{[](int64_t t) { return steadyPosts(t); }, [](int64_t t) { return double(framesAt(kStart)) + lateNoise(t); },
           [](int64_t p) { return double(framesAt(kStart) + p); }};
  Driver d(s);
  d.clientLate = [](int64_t t) { return t >= kStart + 2000 * kMs && t < kStart + 2080 * kMs; };
  d.runUntil(kStart + 4000 * kMs);
  EXPECT_TRUE(d.losses().empty());
  EXPECT_TRUE(d.jumps(kSlack).empty());
  for (double e : d.errorsMs()) ASSERT_NEAR(e, 0.0, 0.5);
}

// A first report the server made 30 ms late anchors nothing: the first audio
// waits for several reports and the least of them places it.
TEST(SourceTimeline, OneLateFirstReportDoesNotPlaceTheStream) {
  int reports = 0;
  Source s{[](int64_t t) { return steadyPosts(t); },
           [&reports](int64_t) { return double(framesAt(kStart)) + (reports++ == 0 ? 30 * 48.0 : 0.0); },
           [](int64_t p) { return double(framesAt(kStart) + p); }};
  Driver d(s);
  d.runUntil(kStart + 1000 * kMs);
  ASSERT_FALSE(d.reads().empty());
  EXPECT_NEAR(d.errorsMs().front(), 0.0, 0.1);
}

// The first audio waits until no bound has lowered the least for 30 ms,
// counted from its arrival, then the least places it:
// - a source that hands over 500 ms at a time through a pipe that passes
//   3000 frames a millisecond: each block comes in eight pieces, each
//   bounding it closer than the one before, the last 7 ms after the block's
//   last frame was recorded; the last places it, and every block after it,
//   7 ms late;
// - a program feeding a pipe 1 ms at a time that starts 10 ms late (its
//   thread held up) and catches up at twice real time: the bounds fall a
//   little at a time, the server's first three reports coming within 2 ms
//   of the first piece; every frame lies where it was recorded (it was
//   placed 10 ms late by those reports and took two seconds to come back).
TEST(SourceTimeline, TheFirstAudioIsPlacedOnceItsBoundsStopFalling) {
  struct Case {
    const char* what;
    std::function<int64_t(int64_t)> posted;
    double placedMs;
  };
  constexpr int64_t kBlock = 24000, kPiece = 3000;
  const Case cases[] = {
      {"a first block in pieces",
       [](int64_t t) {
         if (t < kStart + 500 * kMs) return int64_t(0);
         const int64_t due = (t - kStart) / (500 * kMs);             // blocks due by t
         const int64_t into = (t - kStart - due * 500 * kMs) / kMs;  // ms since the last one was due
         return std::min(due * kBlock, (due - 1) * kBlock + kPiece * (into + 1));
       },
       7.0},
      {"a 1 ms feed starting late",
       [](int64_t t) {
         if (t < kStart + 10 * kMs) return int64_t(0);
         // Behind by 10 ms at first, by none 20 ms on.
         const int64_t behind = std::max<int64_t>(0, 10 * kMs - (t - kStart - 10 * kMs) / 2);
         return framesAt((t - kStart - behind) / kMs * kMs);
       },
       0.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto posted = c.posted;
    Source s{posted, [=](int64_t t) { return double(framesAt(t)) - double(posted(t)); },
             [](int64_t p) { return double(framesAt(kStart) + p); }};
    Driver d(s);
    d.runUntil(kStart + 5000 * kMs);
    EXPECT_TRUE(d.losses().empty());
    EXPECT_TRUE(d.jumps(kSlack).empty());
    const auto errors = d.errorsMs();
    ASSERT_GT(errors.size(), 400u);
    for (size_t i = 0; i < errors.size(); ++i) ASSERT_NEAR(errors[i], c.placedMs, 0.5) << "read " << i;
  }
}

// A source that hands over 500 ms at a time, every block on time but three
// in a row that the server hands over 6 ms late (a busy machine while a
// take starts). The stamps follow the least bound of the last second, so
// the first of them moves nothing; once only late blocks are in that
// second, no bound says the audio lies earlier, but none says it lies later
// either: the stamps move later by a quarter of a percent of the frames
// read at most (1.25 ms a block), and the first on-time block after them
// places its first frame where it was recorded.
TEST(SourceTimeline, BlocksHandedOverLateForASecondLiftTheStampsLittle) {
  constexpr int64_t kBlock = 24000;
  const int64_t lateFrom = kStart + 3000 * kMs, lateTo = lateFrom + 1500 * kMs;
  const auto posted = [=](int64_t t) {
    const bool late = t >= lateFrom && t < lateTo + 6 * kMs;
    const int64_t handed = late ? t - 6 * kMs : t;
    return handed < kStart ? 0 : (handed - kStart) / (500 * kMs) * kBlock;
  };
  Source s{posted, [=](int64_t t) { return double(framesAt(t)) - double(posted(t)); },
           [](int64_t p) { return double(framesAt(kStart) + p); }};
  Driver d(s);
  d.runUntil(kStart + 6000 * kMs);
  EXPECT_TRUE(d.losses().empty());
  double most = 0;
  for (double e : d.errorsMs()) most = std::max(most, e);
  EXPECT_LE(most, 2.6) << "ms late at most";
  const auto after = d.errorsMsFrom(framesAt(lateTo - kStart + 500 * kMs));
  ASSERT_FALSE(after.empty());
  EXPECT_NEAR(after.front(), 0.0, 0.1) << "the first block after them";
}

// A busy server at the stream's start, whose every report of the first
// 100 ms lies 28 ms late. A sink's monitor, placed by its reports alone,
// starts late, but once a second of reports all puts the zero earlier the
// stamps go back at once, not by a drift's half percent (which would keep a
// take started then late for seconds). A source's arrivals bound its audio:
// it starts in place.
TEST(SourceTimeline, AStartAmongLateReportsIsMendedWithinASecondOrSo) {
  using Placed = SourceTimeline::Placed;
  for (const Placed placed : {Placed::wherePlays, Placed::whereRecorded}) {
    const bool monitor = placed == Placed::wherePlays;
    SCOPED_TRACE(monitor ? "a sink's monitor" : "a source");
    Source s{[](int64_t t) { return steadyPosts(t); },
             [](int64_t t) {
               return double(framesAt(kStart)) + (t < kStart + 100 * kMs ? 28 * 48.0 : 0.0) + lateNoise(t);
             },
             [](int64_t p) { return double(framesAt(kStart) + p); }};
    Driver d(s, kRate, kStart, placed);
    d.runUntil(kStart + 3000 * kMs);
    EXPECT_TRUE(d.losses().empty());
    const auto errors = d.errorsMs();
    ASSERT_FALSE(errors.empty());
    if (monitor)
      EXPECT_GT(errors.front(), 20.0) << "the start is placed by the late reports";
    else
      EXPECT_NEAR(errors.front(), 0.0, 0.5) << "the start is placed by the arrivals";
    const auto after = d.errorsMsFrom(monitor ? framesAt(1500 * kMs) : 0);
    EXPECT_GT(after.size(), 100u);
    for (size_t i = 0; i < after.size(); ++i) ASSERT_NEAR(after[i], 0.0, 1.0) << "read " << i << " of those";
  }
}

// A sink's monitor hands its audio over 3 ms before it plays, where its
// reports place it: its stamps follow the reports. The same feed from a
// source is audio that came 3 ms before the reports place it: it was
// recorded by then, and its arrivals place it.
TEST(SourceTimeline, ArrivalsPlaceASourceButNotASinksMonitor) {
  using Placed = SourceTimeline::Placed;
  for (const Placed placed : {Placed::wherePlays, Placed::whereRecorded}) {
    const bool monitor = placed == Placed::wherePlays;
    SCOPED_TRACE(monitor ? "a sink's monitor" : "a source");
    Source s{[](int64_t t) { return steadyPosts(t); },
             [](int64_t t) { return double(framesAt(kStart)) + 3 * 48.0 + lateNoise(t); },
             [](int64_t p) { return double(framesAt(kStart) + p); }};
    Driver d(s, kRate, kStart, placed);
    d.runUntil(kStart + 5000 * kMs);
    EXPECT_TRUE(d.losses().empty());
    EXPECT_TRUE(d.jumps(kSlack).empty());
    const auto errors = d.errorsMs();
    ASSERT_GT(errors.size(), 400u);
    for (size_t i = 0; i < errors.size(); ++i) ASSERT_NEAR(errors[i], monitor ? 3.0 : 0.0, 0.5) << "read " << i;
  }
}

// Weeks after boot, host nanoseconds times the rate no longer fit 64 bits.
// The stamps stay within a frame of where the audio was recorded whether the
// server answers from the start, only after the first audio's wait, or never
// (a source's arrivals place it). A sink's monitor that the server never
// answers for counts as just played once its first audio has waited, and
// every later frame follows it.
TEST(SourceTimeline, StampsHoldAtAnyUptime) {
  using Placed = SourceTimeline::Placed;
  constexpr int64_t kUptime = 40LL * 24 * 3600 * 1'000'000'000 + 123'456'789;  // forty days and a bit
  constexpr int64_t kNever = -1;
  struct Case {
    const char* what;
    int64_t answersAfter;  // the server answers from this long after the first frame
    Placed placed = Placed::whereRecorded;
  };
  for (const int64_t rate : {44100, 48000, 192000}) {
    for (const Case c : {Case{"answered", 0}, Case{"first report 150 ms in", 150 * kMs},
                         Case{"never answered", kNever}, Case{"a monitor, answered", 0, Placed::wherePlays},
                         Case{"a monitor, never answered", kNever, Placed::wherePlays}}) {
      SCOPED_TRACE(std::to_string(rate) + " Hz, " + c.what);
      const int64_t start = kUptime;
      const double first = exactFrames(start, rate);
      Source s{[=](int64_t t) {
                 if (t < start) return int64_t(0);
                 return int64_t(exactFrames((t - start) / (10 * kMs) * (10 * kMs), rate));
               },
               [=](int64_t) { return first; }, [=](int64_t p) { return first + double(p); }};
      Driver d(s, rate, start, c.placed);
      d.serverAnswers = [=](int64_t t) { return c.answersAfter != kNever && t >= start + c.answersAfter; };
      d.runUntil(start + 3000 * kMs);
      ASSERT_GT(d.reads().size(), 250u);
      EXPECT_TRUE(d.losses().empty());
      EXPECT_EQ(d.timeline().lostFrames(), 0);
      if (c.answersAfter == kNever && c.placed == Placed::wherePlays) {
        // The first audio came 10 ms in and waited for reports as long as the
        // first audio waits.
        EXPECT_NEAR(double(d.reads().front().stamp.firstFrame),
                    exactFrames(start + 10 * kMs + SourceTimeline::kSettleNanos, rate), 1.0);
        EXPECT_TRUE(d.jumps(1).empty());
        continue;
      }
      const auto errors = d.errorsMsFrom(c.answersAfter == kNever ? 0 : int64_t(exactFrames(500 * kMs, rate)));
      ASSERT_GT(errors.size(), 200u);
      for (size_t i = 0; i < errors.size(); ++i)
        ASSERT_LE(std::abs(errors[i]) * double(rate) / 1000.0, 1.0) << "frames off, read " << i << " of those";
    }
  }
}

// A server that never answers: the first audio still goes after its wait,
// a source's where its arrival puts it, a sink's monitor's as just played.
TEST(SourceTimeline, WithoutReportsTheFirstAudioGoesAfterItsWait) {
  using Placed = SourceTimeline::Placed;
  for (const Placed placed : {Placed::whereRecorded, Placed::wherePlays}) {
    SCOPED_TRACE(placed == Placed::wherePlays ? "a sink's monitor" : "a source");
    SourceTimeline timeline{uint32_t(kRate), placed};
    EXPECT_FALSE(timeline.arrived(kStart, 480));
    EXPECT_FALSE(timeline.expire(kStart + SourceTimeline::kSettleNanos - 1));
    EXPECT_TRUE(timeline.expire(kStart + SourceTimeline::kSettleNanos));
    EXPECT_FALSE(timeline.waiting());
    EXPECT_EQ(timeline.take(480).firstFrame, placed == Placed::wherePlays
                                                 ? framesAt(kStart + SourceTimeline::kSettleNanos)
                                                 : framesAt(kStart) - 480);
  }
}

}  // namespace
}  // namespace trovix::testing
