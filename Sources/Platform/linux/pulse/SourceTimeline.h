#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace trovix {

// Where a recorded source's audio lies on the host clock, from what arrives
// and what the sound server reports. No server here: the reader feeds it
// what arrives and what the server says, and reads its stamps.
//
// The zero of a stream position is the host frame at which stream position 0
// would lie if the audio up to it had all been recorded: it stays put while
// the source runs, moves slowly with a clock that runs apart from the
// computer's, and moves forward by what was lost when audio goes missing
// (a device dropping out), never back. Everything known bounds it from above:
// - a report says how far the stream had been written at one instant of the
//   server and how much the source held back (its latency): the zero of the
//   last frame written lies at or before what they make together (the
//   server cannot have written what was not yet recorded; a server that ran
//   late, or a source without a clock of its own in a pause, only makes it
//   later);
// - audio that arrived at some instant was recorded before it: the zero of
//   its last frame lies at or before that instant less the frames received.
//   A report of frames that had all arrived is bounded by that arrival too:
//   a source without a latency of its own (a pipe) reports what it handed
//   over later the longer it has paused, and a server that makes its report
//   late makes it later. A sink's monitor is the exception: its audio is
//   placed where it plays, and the server hands it over about then, a
//   little before, so its arrivals bound nothing.
// A bound of a frame bounds every frame before it too (audio only ever goes
// missing forward). So:
//
// 1. Frames are stamped one after another from the stamps' zero, which
//    follows the least bound of the last second (reports and arrivals) by
//    at most two frames a read: earlier by half a percent of the frames read
//    since it last moved, and of a pause's time at the first read after it;
//    later by a quarter of a percent of the frames read (a clock that slow
//    is followed, and a second in which every block came late lifts them
//    little: no bound says the audio lies there). Drift and better readings
//    move the stamps smoothly, never by a jump later, and a source that
//    hands over seconds at once is followed as closely as one that hands
//    over 10 ms at a time. While the
//    bounds still fall (a server catching up: for 200 ms after one fell more
//    than a millisecond under those made 50 ms and more before it) they
//    follow them only down. When every report of the last second puts the
//    zero before the stamps they go back at once, to the latest of those
//    (placed by late reports, or a source that handed over audio it held
//    back).
// 2. Only a pause in delivery (30 ms without audio) can hide lost audio:
//    audio that flows, however late the reports about it run, is stamped as
//    it comes. The audio after a pause waits, and all that follows it, until
//    it is judged; the audio after each pause, up to the next, is judged on
//    its own and in order, by the least bound of it and of every later
//    frame:
//    - within 10 ms of the stamps (or before them), it was late, not lost:
//      it goes at once with the stamps as they are;
//    - ahead of them by more, once a later bound stood by that least (one
//      of later audio, or one made later that did not grow with its instant
//      as a clockless source's does in a pause, either made 10 ms or more
//      after the least and within 10 ms of it, or within a quarter of how
//      far it lies ahead of the stamps: audio on time after a dropout,
//      every block after it handed over a little late; or the
//      least fell, by less than 10 ms, from one that had held for 50 ms),
//      confirmed (that bound made past a pause in
//      delivery, or another standing by it 50 ms or more later: what one
//      delivery and the pause after it bring may all run late together, a
//      program feeding a pipe source held up and writing out what it owed),
//      and it has held for 50 ms
//      since (it fell by no more than a millisecond; once it has, by less
//      than 10 ms: a block a little less late refines the loss), and still
//      so once the
//      audio has waited as long as audio waits (a second; for a source
//      whose blocks come further apart, long enough for two more of them,
//      up to a second and a half), it followed lost audio: the stamps jump
//      forward by the difference at its first frame, marked as following
//      lost audio. A server catching up on a backlog lowers the least as it
//      goes (its bounds fall through the least on their way down), a lone
//      late chunk before another pause is stood by by nothing, and a feed
//      held up (a program writing its pieces late in bursts, a block source
//      handing over several blocks late) catches up before that wait ends,
//      so none of them counts;
//    - otherwise it goes as late once that wait ends, and its least stays
//      watched: once it holds ahead of the stamps as
//      above (later audio may stand by it while that waits itself: a block
//      source whose blocks come further apart than that), the stamps
//      jump forward by it from the next frame read, marked as following lost
//      audio; once it comes within 10 ms, or the audio after a later pause
//      is judged, the watch ends.
// 3. A stream's first audio waits for a few reports, up to 80 ms, and
//    longer while the bounds still put the zero earlier than those before
//    them (a server catching up on a backlog, a block still coming in
//    pieces, a feed that started late catching up), until none has for
//    30 ms since the first audio came, up to a second; the least bound then
//    places the stamps. With no bound at all (a sink's monitor the server
//    never reports on) its audio counts as just played.
// 4. `letGo` judges everything that waits at once, on what is known (what
//    has held for 50 ms as above is lost, the rest goes as late). When nothing has come for longer
//    than the source's own pauses (those judged late of the last ten to
//    twenty seconds, so known for as long as its blocks keep coming) and a
//    delivery's slack (30 ms), and a report made in that pause puts the stream's end behind the stamps by
//    more than 10 ms, the audio between them never came: `lostTail` gives
//    it, once.
// Every frame received is stamped and read once, in order: nothing is left
// out, and frames are never stamped across a loss.
//
// Host times are nanoseconds of the monotonic clock since boot, and host
// frames are those times at the stream's rate: both stay exact for any uptime
// (frames are worked out in floating point, never as a product of host
// nanoseconds and the rate in 64-bit integers).
class SourceTimeline {
 public:
  // A pause in delivery longer than this holds the next audio. Reads come
  // every 10 ms or so while a source runs.
  static constexpr int64_t kPauseNanos = 30'000'000;
  // How long audio after a pause waits before a loss before it is told (and
  // the longest it waits for any verdict): a second, or for a source whose
  // blocks come further apart (its own pauses judged of late), two of its
  // pauses and a quarter of a second, up to a second and a half: two more
  // blocks may tell on it, one of them late, and a feed held up on a busy
  // machine catches up within it.
  static constexpr int64_t kLongestHoldNanos = 1'000'000'000;
  static constexpr int64_t kLongestBlockHoldNanos = 1'500'000'000;
  static constexpr int64_t kBlockHoldBeyondNanos = 250'000'000;
  // Less than this apart from the stamps, audio after a pause was late, not
  // lost. At least a capture buffer's length (10 ms), so that the silence a
  // capture pads its buffer in hand with never reaches past the audio that
  // follows.
  static constexpr int64_t kLossNanos = 10'000'000;
  // How long the least bound of audio after a pause must hold, falling by no
  // more than kFallNanos, before it tells a loss.
  static constexpr int64_t kHoldsNanos = 50'000'000;
  static constexpr int64_t kFallNanos = 1'000'000;
  // A bound stands by that least only when made this long after it: a
  // clockless source's reports grow by as much in a pause, well beyond how
  // far the server's and the client's instants part.
  static constexpr int64_t kStandsByAfterNanos = 10'000'000;
  // How long the first audio waits for more than one report.
  static constexpr int64_t kSettleNanos = 80'000'000;
  static constexpr int kSettleReports = 3;
  // Reports that steer the stamps, and how often to ask for one: while audio
  // flows, and while nothing comes.
  static constexpr int64_t kWindowNanos = 1'000'000'000;
  static constexpr int64_t kAskEveryNanos = 100'000'000;
  static constexpr int64_t kAskInPauseNanos = 10'000'000;
  // The most the stamps' zero moves per frame read, and per read: a read
  // starts at most this many frames away from the end of the one before.
  // Earlier (toward a bound that shows them late) by half a percent, and
  // across a pause by half a percent of the pause too; later (where no
  // bound says the audio lies) only as fast as a clock a quarter of a
  // percent slow moves it, so that a second in which the server hands every
  // block over late lifts them little.
  static constexpr double kSlew = 0.005;
  static constexpr double kSlewLater = 0.0025;
  static constexpr double kMostSlewFrames = 2;
  // The stamps move later only once no report fell under the least of the
  // last second by more than kFallNanos for this long.
  static constexpr int64_t kSteadyNanos = 200'000'000;
  // Stamps later than every report of the last second by more than this go
  // back at once, to the latest of them: they were placed by reports a busy
  // server made late, or the source handed over audio it had held back (a
  // program feeding a pipe source catching up once read), and the drift's
  // slew would keep them late for seconds or minutes. Going back moves
  // nothing already written (files follow their own samples one after
  // another); it judges later pauses rightly.
  static constexpr int64_t kBehindNanos = 2'000'000;
  // Pauses judged at once; a pause beyond them is judged with the one before.
  static constexpr size_t kMostPauses = 64;
  // How long a pause judged late counts as one of the source's own at least
  // (twice this at most).
  static constexpr int64_t kUsualPauseNanos = 10'000'000'000;

  // What a stream's times stand for: when its audio was recorded (a
  // source), or when it plays (a sink's monitor: its arrivals bound nothing).
  enum class Placed { whereRecorded, wherePlays };

  explicit SourceTimeline(uint32_t rate, Placed placed = Placed::whereRecorded) : rate_(rate), placed_(placed) {}

  // A new stream: nothing known.
  void reset();

  // Audio arrived in the client's queue at host time `now`: the stream's
  // frames received so far end at position `received`. True when frames
  // may be read now.
  bool arrived(int64_t now, int64_t received);
  // A report made at host time `at`, when the server had written the stream
  // up to position `written`, put stream position 0 at host frame `zero`; it
  // reached us at `now`. True when frames may now be read.
  bool reported(int64_t now, int64_t at, double zero, int64_t written);
  // Judges what waits whose time is up. Arrivals and reports check this too;
  // a timer calls it when neither comes. True when frames may now be read.
  bool expire(int64_t now);
  // Everything waiting is judged now on what is known and may be read.
  bool letGo(int64_t now);

  // Audio that never came up to the last report, once letGo found the
  // stream in a pause it does not usually make: `count` frames from host
  // frame `firstFrame` (right after the last frame read). Given once.
  struct Tail {
    int64_t firstFrame = 0;
    int64_t count = 0;
  };
  Tail takeLostTail();

  // Audio in hand may wait for a verdict.
  bool waiting() const { return settling() || held_ > 0; }
  // The stamps are being placed from a new stream's first reports.
  bool settling() const { return phase_ == Phase::Settling && settleSince_ != 0; }
  // A report is due: while audio waits or a watch is open, at every arrival
  // and tick; while nothing comes, every 10 ms; while audio flows, every
  // 100 ms as it arrives.
  bool wantsReport(int64_t now) const;
  void asked(int64_t now) { lastAsk_ = now; }

  struct Stamp {
    int64_t firstFrame;  // host frame of the first frame
    int64_t count;       // frames stamped: none while they wait
    bool afterLoss;      // audio was lost just before them
  };
  // Stamps up to `count` next frames (fewer where a pause's verdict or the
  // waiting audio begins) and moves past them.
  Stamp take(int64_t count);

  int64_t position() const { return position_; }
  int64_t lostFrames() const { return lostFrames_; }

 private:
  enum class Phase { Settling, Flowing };
  static constexpr double kNone = std::numeric_limits<double>::infinity();
  // The least bound of some audio, and whether it has held.
  struct Least {
    double zero = kNone;     // the least bound so far
    double since = kNone;    // what it was when it last fell by more than kFallNanos
    int64_t sinceAt = 0;     // and when
    bool stoodBy = false;    // a later bound stood by it since
    int64_t stoodAt = 0;     // when the first did
    bool confirmed = false;  // by a bound made past a pause, or 50 ms after that one
    double steady = kNone;   // the last least that held 50 ms before it fell
    int64_t steadyAt = 0;    // and when it was made
    bool any() const { return zero < kNone; }
  };
  // The audio after one pause, up to the next.
  struct Resumption {
    int64_t start = 0;      // stream position of its first frame
    int64_t arrivedAt = 0;  // host time its first audio came
    int64_t gap = 0;        // how long nothing came before it
    Least least;            // of it and every later frame
    int64_t jump = 0;       // judged: frames lost before it
  };
  // A bound kept for steering: a report, or the least arrival of 10 ms.
  struct Report {
    int64_t at;
    double zero;
    bool arrival = false;
  };

  Resumption& resumption(size_t i) { return resumptions_[(first_ + i) % kMostPauses]; }
  const Resumption& resumption(size_t i) const { return resumptions_[(first_ + i) % kMostPauses]; }
  // A bound of every frame before stream position `before`, known at `at`.
  void bound(int64_t at, double zero, int64_t before);
  // `base`: the stamps' zero the least is judged against.
  void offer(Least& least, int64_t at, double zero, double base) const;
  bool holds(const Least& least, int64_t now) const;
  // How long audio after a pause may wait for its verdict at `now`.
  int64_t longestHold(int64_t now) const;
  // The source's own pauses lately (0: none judged).
  int64_t usualPause(int64_t now) const;
  // Judges the waiting resumptions in order while each can be; `final`
  // judges them all. True when any was.
  bool judge(int64_t now, bool final);
  void watch(int64_t now);
  bool settle(int64_t now, bool final);
  // Frames may be read now.
  bool readable() const;
  // The stamps' zero once the judged resumptions not yet read are reached.
  double judgedZero() const;
  void keep(int64_t at, double zero, bool arrival = false);
  // The least bound of the last second, the latest report of it, and how
  // many bounds and reports it holds.
  struct Window {
    double least, most;
    int count, reports;
  };
  Window window(int64_t now) const;
  // A bound made at `at` under the least of those made 50 ms and more
  // before it (while settling: of those before it, by 2 ms): the readings
  // still fall.
  void noteFall(int64_t at, double zero);
  // Host nanoseconds (a span or an instant) as frames at the stream's rate.
  double framesIn(int64_t nanos) const { return double(nanos) * double(rate_) / 1e9; }

  uint32_t rate_;
  Placed placed_;
  Phase phase_ = Phase::Settling;
  double zero_ = 0;           // stamps: host frame of stream position 0
  int64_t position_ = 0;      // stream frames read
  int64_t received_ = 0;      // stream frames received
  int64_t lostFrames_ = 0;    // frames lost so far (in the stamps' zero)
  bool afterLoss_ = false;    // the next frames follow lost audio
  int64_t lastArrival_ = 0;   // host time audio last arrived (0: never)
  int64_t pausedFrom_ = 0;    // the last pause in delivery: when it began
  int64_t pausedTo_ = 0;      // and when audio came again
  int64_t settleSince_ = 0;   // host time the first audio began to wait
  int settleReports_ = 0;     // reports while settling
  int64_t settleFell_ = 0;    // when a bound last lowered the least while settling
  int64_t lastAsk_ = 0;
  int64_t windowFrom_ = 0;    // reports made before this no longer steer (a loss came after them)
  int64_t lastFall_ = 0;      // when a report last fell under the least of those before it
  int64_t steeredAt_ = 0;     // the stream position the stamps last moved at
  int64_t steeredWhen_ = 0;   // and the arrival they moved with
  double arrivalZero_ = kNone; // the bound of the latest arrival (all frames received)
  // The resumption let go as late whose least is still watched.
  bool watching_ = false;
  int64_t watchFrom_ = 0;     // its first frame
  double watchBase_ = 0;      // the stamps' zero it was let go with
  Least watch_;
  double foundLater_ = 0;     // a loss the watch found: frames, at the next read
  // The latest report made while nothing came, covering all received.
  Report pauseReport_{0, kNone};
  // The longest pause judged late in each of the last two spans of
  // kUsualPauseNanos: a pause counts for one span at least and two at most,
  // so the source's own pauses stay known for as long as it makes them.
  struct UsualPauses {
    int64_t from = 0;     // when the current span began
    int64_t current = 0;  // the longest of it
    int64_t before = 0;   // and of the span before
    int64_t at(int64_t now) const;
    void note(int64_t now, int64_t gap);
  };
  UsualPauses usualPauses_;
  int64_t tailUntil_ = std::numeric_limits<int64_t>::min();  // host frame the lost tail given reached
  Tail tail_;
  std::array<Resumption, kMostPauses> resumptions_{};
  size_t first_ = 0, count_ = 0;  // resumptions not yet read past, oldest first
  size_t held_ = 0;               // of them, those not yet judged (the last ones)
  std::array<Report, 512> reports_{};
  size_t reportCount_ = 0;  // reports kept, the newest at reportCount_ - 1 (mod size)
};

}  // namespace trovix
