#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

namespace trovix {

// Where a recorded source's audio lies on the host clock, from the sound
// server's timing reports. No server here: the reader feeds it what arrives
// and what the server says, and reads its stamps.
//
// A report tells, at one instant of the server, how far the source's stream
// has been written and how much the source holds back (its latency):
// together, the host frame at which stream position 0 lies, the stream's
// "zero". A source that runs steadily keeps its
// zero; one whose clock runs apart from the computer's moves it slowly; one
// that lost audio (a device dropping out) moves it forward by what it lost,
// and keeps it there; one that was late and then delivered everything it owed
// moves it forward for as long as it was behind, and back.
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
// - Audio that arrives after a pause in delivery waits until reports taken
//   since show where the stream stands. One report that puts the zero back
//   where the stamps have it says the audio was late, not lost, and lets it
//   go at once. Audio is called lost only when none does for the whole of
//   the longest hold: a stalled machine makes a server report a source that
//   is only late as behind for as long as the stall lasts, and the stream
//   catches up with the clock once it ends. Then the least of the trusted
//   reports of the wait is how much was lost: the stamps jump forward by it
//   and the next frames are marked as following lost audio. A report is no
//   evidence of a loss when it came back long after it was asked for (the
//   machine was busy in between) or when its instant lies after its arrival
//   (a clock step between the server's stamp and its conversion); one whose
//   instant lies in the future steers nothing at all.
// - The first audio of a stream waits for a few reports, whose least zero
//   anchors the stamps.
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
  // The longest held audio waits. Only then, when no report of the wait put
  // the zero back at the stamps, does it go as following lost audio, by the
  // least trusted report of the wait (as late audio when there was none).
  static constexpr int64_t kLongestHoldNanos = 1'000'000'000;
  // A report that came back later than this after it was asked for is no
  // evidence of a loss: the server or the reader was held up in between, and
  // a held-up server reports its sources behind.
  static constexpr int64_t kTrustedRoundTripNanos = 25'000'000;
  // Less than this apart from the stamps, a held report says "late, not lost".
  // At least a capture buffer's length (10 ms), so that the silence a capture
  // pads its buffer in hand with never reaches past the audio that follows.
  static constexpr int64_t kLossNanos = 10'000'000;
  // How long the first audio waits for more than one report.
  static constexpr int64_t kSettleNanos = 80'000'000;
  static constexpr int kSettleReports = 3;
  // Reports that steer the stamps, and how often to ask for one while audio
  // flows.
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

  explicit SourceTimeline(uint32_t rate) : rate_(rate) {}

  // A new stream: nothing known.
  void reset();

  // Audio arrived in the client's queue at host time `now`. True when what is
  // in hand may be read now; false while it waits for reports.
  bool arrived(int64_t now);
  // A report made at host time `at` put stream position 0 at host frame
  // `zero`; it reached us at `now`. True when waiting audio may now be read.
  bool reported(int64_t now, int64_t at, double zero);
  // Waiting audio that the reports show to follow lost audio, or that no
  // report settled within its longest wait, is let go at `now`: true when it
  // was (as lost audio, by the least report seen).
  // Arrivals and reports check this too; a timer calls it when neither comes.
  bool expire(int64_t now);

  bool waiting() const { return phase_ != Phase::Flowing; }
  // A report is due: while audio waits, or regularly while it flows.
  bool wantsReport(int64_t now) const;
  void asked(int64_t now) { lastAsk_ = now; }

  struct Stamp {
    int64_t firstFrame;  // host frame of the first frame
    bool afterLoss;      // audio was lost just before it
  };
  // Stamps the next `count` frames read and moves past them.
  Stamp take(int64_t count);

  int64_t position() const { return position_; }
  int64_t lostFrames() const { return lostFrames_; }

 private:
  enum class Phase { Settling, Flowing, Holding };
  struct Report {
    int64_t at;
    double zero;
  };
  void keep(int64_t at, double zero);
  struct Window {
    double least, most;
    int count;
  };
  Window window(int64_t now) const;  // the zeros of the reports of the last second
  double steer(int64_t now) const;   // the least zero of the window, or the stamps' own
  // Lets the waiting audio go; `lost` frames (when at least a loss) went missing before it.
  void release(double lost);
  // Host nanoseconds (a span or an instant) as frames at the stream's rate.
  double framesIn(int64_t nanos) const { return double(nanos) * double(rate_) / 1e9; }

  uint32_t rate_;
  Phase phase_ = Phase::Settling;
  double zero_ = 0;          // stamps: host frame of stream position 0
  int64_t position_ = 0;     // stream frames read
  int64_t lostFrames_ = 0;   // frames lost so far (in the stamps' zero)
  bool afterLoss_ = false;   // the next frames follow lost audio
  int64_t lastArrival_ = 0;  // host time audio last arrived (0: never)
  int64_t waitSince_ = 0;    // host time the waiting audio began to wait
  double heldLeast_ = 0;     // least zero of the trusted reports while audio waits
  int64_t heldLeastAt_ = 0;  // and when it was reported
  int heldReports_ = 0;      // trusted reports while audio waits
  int64_t lastAsk_ = 0;
  std::array<Report, 32> reports_{};
  size_t reportCount_ = 0;  // reports kept, the newest at reportCount_ - 1 (mod size)
};

}  // namespace trovix
