#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace trovix {

// Where a recorded source's audio lies on the host clock, from the sound
// server's timing reports. No server here: the reader feeds it what arrives
// and what the server says, and reads its stamps.
//
// A report tells, at one instant of the server, how far the source's stream
// has been written and how much the source holds back (its latency):
// together, the host frame at which stream position 0 lies, the stream's
// "zero". A source that runs steadily keeps its zero; one whose clock runs
// apart from the computer's moves it slowly; one that lost audio (a device
// dropping out) moves it forward by what it lost, and keeps it there; one
// that was late and then delivered everything it owed moves it forward for
// as long as it was behind, and back. Every report's zero is at or after the
// true one: the server has written at most what was recorded by then, and a
// server or reader that ran late only makes it later. While nothing comes
// (a pause) a report's zero grows with its instant, so taking the time since
// the last audio off it gives a bound as good as one made with that audio.
//
// So:
// - Frames are stamped one after another from the stamps' zero, which follows
//   the least zero of the last second of reports (a report the server made
//   late only lies later) by at most half a percent of the frames read and
//   two frames a read: drift and better readings move the stamps smoothly,
//   never by a jump. Only when every report of the last second puts the zero
//   before the stamps (they were placed by late reports, or the source
//   handed over audio it had held back) do they go back at once, to the
//   latest of those reports.
// - Audio that arrives after a pause in delivery waits, and so does all that
//   follows it, until reports show where it stands. The audio after each
//   pause, up to the next one, is judged on its own, in order, by the reports
//   whose last written frame lies in it (a report made while nothing came
//   bounds it less the time since its last audio came):
//   - one report that puts it back where the stamps would have it says the
//     audio was late, not lost, and lets it go at once (a stalled server only
//     ever reports a source behind, never ahead). Audio only ever goes
//     missing forward, so a report of later audio back at those stamps says
//     so too (a stalled server catching up hands its backlog over in pieces,
//     reporting the first ones far behind);
//   - when none does for the whole of the longest hold, and a trusted report
//     made while it flowed (the server wrote more of it afterwards) puts it
//     ahead, the least of its reports is how much was lost before it: the
//     stamps jump forward by that much (by later audio's reports, if less) at
//     its first frame, which is marked as
//     following lost audio. A report is no evidence of a loss when it came
//     back long after it was asked for (the machine was busy in between) or
//     when its instant lies after its arrival (a clock step between the
//     server's stamp and its conversion); one whose instant lies in the
//     future is no reading at all.
//   - otherwise it goes as late: audio that reached us late, all of it
//     written before any report was made, cannot be told from audio that
//     followed a loss, and was recorded in place more likely than not. If it
//     was lost after all, the next rule finds it.
// - Trusted reports that keep putting the zero ahead of the stamps by a loss
//   or more, several of them and for the whole of the longest hold with none
//   in between back at the stamps, say audio went missing that no report
//   could show in time (a busy machine answered late all along): the stamps
//   jump forward by their least from the next frame read, marked as
//   following lost audio.
// - The first audio of a stream waits for a few reports, whose least zero
//   anchors the stamps; so does the audio received after `restart`, which
//   places the stamps anew from the reports made from then on while audio
//   comes (80 ms of them), whatever they were. Either waits, up to the
//   longest hold, while each report still puts the zero earlier than those
//   before it (a server catching up on a backlog).
// - `letGo` judges everything that waits on the reports in hand, at once.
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
  // The longest the audio after a pause waits for a report that shows it was
  // only late; and how long reports must go on showing a loss in flowing
  // audio before it counts.
  static constexpr int64_t kLongestHoldNanos = 1'000'000'000;
  // A report that came back later than this after it was asked for is no
  // evidence of a loss: the server or the reader was held up in between, and
  // a held-up server reports its sources behind.
  static constexpr int64_t kTrustedRoundTripNanos = 25'000'000;
  // Less than this apart from the stamps, a report says "late, not lost".
  // At least a capture buffer's length (10 ms), so that the silence a capture
  // pads its buffer in hand with never reaches past the audio that follows.
  static constexpr int64_t kLossNanos = 10'000'000;
  // How long the first audio waits for more than one report.
  static constexpr int64_t kSettleNanos = 80'000'000;
  static constexpr int kSettleReports = 3;
  // Reports that steer the stamps, and how often to ask for one while audio
  // flows (at every read while reports show the stream ahead).
  static constexpr int64_t kWindowNanos = 1'000'000'000;
  static constexpr int64_t kAskEveryNanos = 100'000'000;
  // The most the stamps' zero moves per frame read, and per read: a read
  // starts at most this many frames away from the end of the one before.
  static constexpr double kSlew = 0.005;
  static constexpr double kMostSlewFrames = 2;
  // Stamps later than every report of the last second by more than this go
  // back at once, to the latest of them: they were placed by reports a busy
  // server made late, or the source handed over audio it had held back (a
  // program feeding a pipe source catching up once read), and the drift's
  // slew would keep them late for seconds or minutes. Going back moves
  // nothing already written (files follow their own samples one after
  // another); it places the next take's start and judges pauses rightly.
  static constexpr int64_t kBehindNanos = 2'000'000;
  // Pauses judged at once: one every 30 ms for the longest hold, and more.
  // A pause beyond them is judged with the one before it.
  static constexpr size_t kMostPauses = 64;

  explicit SourceTimeline(uint32_t rate) : rate_(rate) {}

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
  // Everything waiting is judged now on the reports in hand and may be read.
  bool letGo(int64_t now);
  // Lets everything waiting go (as letGo), then places the stamps anew from
  // the reports made from `now` on: the frames received from now on wait
  // for them, as a stream's first audio does; those received before are
  // read with the stamps as they were.
  void restart(int64_t now);

  // Audio in hand may wait for reports.
  bool waiting() const { return settling() || held_ > 0; }
  // The stamps are being placed from reports made while audio comes (a new
  // stream's first audio, or after a restart).
  bool settling() const { return phase_ == Phase::Settling && settleSince_ != 0; }
  // A report is due: while audio waits, at every read while reports show the
  // stream ahead of the stamps, and regularly while it flows.
  bool wantsReport(int64_t now) const;
  void asked(int64_t now) { lastAsk_ = now; }

  struct Stamp {
    int64_t firstFrame;  // host frame of the first frame
    int64_t count;       // frames stamped: none while they wait
    bool afterLoss;      // audio was lost just before them
    bool restamped;      // the stamps were placed anew just before them
  };
  // Stamps up to `count` next frames (fewer where a pause's judgement or the
  // waiting audio begins) and moves past them.
  Stamp take(int64_t count);

  int64_t position() const { return position_; }
  int64_t lostFrames() const { return lostFrames_; }

 private:
  enum class Phase { Settling, Flowing };
  struct Report {
    int64_t at;
    double zero;
  };
  // The least of a set of zeros, and when it was reported.
  struct Least {
    double zero = std::numeric_limits<double>::infinity();
    int64_t at = 0;
    void offer(double z, int64_t a) {
      if (z < zero) zero = z, at = a;
    }
    void offer(const Least& other) { offer(other.zero, other.at); }
    bool any() const { return zero < std::numeric_limits<double>::infinity(); }
  };
  // The audio after one pause, up to the next: judged on its own.
  struct Resumption {
    int64_t start = 0;        // stream position of its first frame
    int64_t arrivedAt = 0;    // host time its first audio came
    int64_t lastArrival = 0;  // host time its latest audio came
    Least any;                // the bounds every report of it gives
    Least trusted;            // those of its trusted reports made while it flowed
    Least steering;           // its reports made while it flowed, as reported
    // Reports made at its end as far as it had come: made while it flowed
    // once more of it comes.
    Least endTrusted, endSteering;
    bool judged = false;
    int64_t jump = 0;  // judged: frames lost before it
  };
  // Trusted reports that put the zero ahead of the stamps while audio flows.
  struct Ahead {
    int64_t since = 0;  // no report has put the zero back since (0: none open)
    int reports = 0;    // trusted ones
    Least least;
  };

  Resumption& resumption(size_t i) { return resumptions_[(first_ + i) % kMostPauses]; }
  const Resumption& resumption(size_t i) const { return resumptions_[(first_ + i) % kMostPauses]; }
  // Judges the waiting resumptions in order while each can be; `final`
  // judges them all. True when any was.
  bool judge(int64_t now, bool final);
  bool settle(int64_t now, bool final);
  void heldReport(int64_t at, double zero, int64_t written, bool trusted);
  bool flowingReport(int64_t at, double zero, bool trusted);
  // Frames may be read now.
  bool readable() const;
  // The stamps' zero once the judged resumptions not yet read are reached.
  double judgedZero() const;
  void keep(int64_t at, double zero);
  struct Window {
    double least, most;
    int count;
  };
  Window window(int64_t now) const;  // the zeros of the reports of the last second
  double steer(int64_t now) const;   // the least zero of the window, or the stamps' own
  // Host nanoseconds (a span or an instant) as frames at the stream's rate.
  double framesIn(int64_t nanos) const { return double(nanos) * double(rate_) / 1e9; }

  uint32_t rate_;
  Phase phase_ = Phase::Settling;
  bool restarted_ = false;    // settling after a restart (not a stream's start)
  bool restamped_ = false;    // the next frames read follow a restart
  double zero_ = 0;           // stamps: host frame of stream position 0
  int64_t position_ = 0;      // stream frames read
  int64_t received_ = 0;      // stream frames received
  int64_t lostFrames_ = 0;    // frames lost so far (in the stamps' zero)
  bool afterLoss_ = false;    // the next frames follow lost audio
  int64_t lastArrival_ = 0;   // host time audio last arrived (0: never)
  int64_t settleSince_ = 0;   // host time the settling began to wait
  int64_t settleFrom_ = 0;    // stream position from which frames wait for it
  int settleReports_ = 0;     // reports while settling
  bool settleSteady_ = false; // the latest of them did not lower their least
  int64_t lastAsk_ = 0;
  Ahead ahead_;
  std::array<Resumption, kMostPauses> resumptions_{};
  size_t first_ = 0, count_ = 0;  // resumptions not yet read past, oldest first
  size_t held_ = 0;               // of them, those not yet judged (the last ones)
  std::array<Report, 32> reports_{};
  size_t reportCount_ = 0;  // reports kept, the newest at reportCount_ - 1 (mod size)
};

}  // namespace trovix
