#pragma once
// A source's timeline driven in virtual time as the sound server and the
// reader drive it, for the timeline's own tests and for those that follow its
// stamps into files.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "Platform/linux/pulse/SourceTimeline.h"

namespace trovix::testing {

constexpr int64_t kRate = 48000;
constexpr int64_t kMs = 1'000'000;
constexpr int64_t kStart = 1'000'000 * kMs;  // the source's first frame, host ns

inline int64_t framesAt(int64_t nanos) { return nanos * kRate / 1'000'000'000; }

// A source as the sound server sees it, in virtual time. `posted(t)`: stream
// frames the server has handed to the client by host time t. `zero(t)`: the
// host frame of stream position 0 in a report the server makes at t (what its
// write index and the source's latency say). `truth(p)`: the host frame at
// which stream position p was really recorded. `written(t)`: the stream
// frames the server had written when it made a report at t (by default what
// it had handed over).
struct Source {
  std::function<int64_t(int64_t)> posted;
  std::function<double(int64_t)> zero;
  std::function<double(int64_t)> truth;
  std::function<int64_t(int64_t)> written = nullptr;
};

// Drives a timeline as the reader does: audio arrives as the server posts it
// (each post is read in pieces of at most 10 ms, as far as the timeline lets
// it), a report asked for is made by the server at once and comes back a
// millisecond later, and a timer every 10 ms judges what waits and asks
// again when the timeline wants it.
// `clientLate(t)`: the reader's thread does not run at t.
class Driver {
 public:
  struct Read {
    int64_t position;  // stream position of the first frame
    int64_t count;
    SourceTimeline::Stamp stamp;
    int64_t at;  // host time it was read
  };

  explicit Driver(Source source, int64_t rate = kRate, int64_t start = kStart,
                  SourceTimeline::Placed placed = SourceTimeline::Placed::whereRecorded)
      : source_(std::move(source)), rate_(rate), timeline_{uint32_t(rate), placed}, now_(start - 50 * kMs) {
    if (!source_.written) source_.written = source_.posted;
  }
  std::function<bool(int64_t)> clientLate = [](int64_t) { return false; };
  // False while the server does not answer: a report it would make then never comes.
  std::function<bool(int64_t)> serverAnswers = [](int64_t) { return true; };
  // When the server makes a report asked for at t (a stalled server makes it
  // once it runs again), and how long one made at t takes to come back.
  std::function<int64_t(int64_t)> reportMade = [](int64_t t) { return t; };
  std::function<int64_t(int64_t)> wayBack = [](int64_t) { return kMs; };
  // The instant a report made at t carries, on the host clock (a clock step
  // between the server's stamp and its conversion puts it elsewhere).
  std::function<int64_t(int64_t)> reportInstant = [](int64_t t) { return t; };

  void runUntil(int64_t until) {
    for (; now_ < until; now_ += kMs) {
      // The server makes what was asked of it once it runs...
      if (report_ && !report_->made && report_->madeAt <= now_) {
        report_->made = true;
        if (!serverAnswers(now_)) {
          report_.reset();
        } else {
          report_->at = reportInstant(now_);
          report_->zero = source_.zero(now_);
          report_->written = source_.written(now_);
          report_->arrivesAt = now_ + wayBack(now_);
        }
      }
      if (clientLate(now_)) continue;
      // ...and what it sent before a report's answer comes first.
      const int64_t posted = source_.posted(now_);
      if (posted > seen_) {
        seen_ = posted;
        if (timeline_.arrived(now_, seen_)) readAll();
        if (timeline_.wantsReport(now_)) ask();
      }
      if (report_ && report_->made && report_->arrivesAt <= now_) {
        const Pending r = *report_;
        report_.reset();
        if (timeline_.reported(now_, r.at, r.zero, r.written)) readAll();
      }
      // The reader's timer, every 10 ms while the stream runs.
      if (now_ >= timerAt_) {
        timerAt_ = now_ + 10 * kMs;
        if (timeline_.expire(now_)) readAll();
        if (timeline_.wantsReport(now_)) ask();
      }
    }
  }
  // The take's stop: what waits goes now.
  void letGo() {
    if (timeline_.letGo(now_)) readAll();
    tail_ = timeline_.takeLostTail();
  }
  // What the last letGo found lost up to the stop.
  SourceTimeline::Tail lostTail() const { return tail_; }

  int64_t now() const { return now_; }
  const std::vector<Read>& reads() const { return reads_; }
  const SourceTimeline& timeline() const { return timeline_; }
  const Source& source() const { return source_; }
  int64_t rate() const { return rate_; }

  // How far each read's stamp lies from where its audio was recorded, in ms.
  std::vector<double> errorsMs() const {
    std::vector<double> out;
    for (const auto& r : reads_)
      out.push_back((double(r.stamp.firstFrame) - source_.truth(r.position)) * 1000.0 / double(rate_));
    return out;
  }
  // The same for the reads from stream position `from` on.
  std::vector<double> errorsMsFrom(int64_t from) const {
    const auto all = errorsMs();
    std::vector<double> out;
    for (size_t i = 0; i < reads_.size(); ++i)
      if (reads_[i].position >= from) out.push_back(all[i]);
    return out;
  }
  // Reads whose stamp does not follow the read before (beyond `slack` frames).
  std::vector<size_t> jumps(int64_t slack) const {
    std::vector<size_t> out;
    for (size_t i = 1; i < reads_.size(); ++i) {
      const int64_t expected = reads_[i - 1].stamp.firstFrame + reads_[i - 1].count;
      if (std::llabs(reads_[i].stamp.firstFrame - expected) > slack) out.push_back(i);
    }
    return out;
  }
  std::vector<size_t> losses() const {
    std::vector<size_t> out;
    for (size_t i = 0; i < reads_.size(); ++i)
      if (reads_[i].stamp.afterLoss) out.push_back(i);
    return out;
  }

 private:
  struct Pending {
    int64_t madeAt;
    bool made = false;
    int64_t at = 0, arrivesAt = 0;
    double zero = 0;
    int64_t written = 0;
  };
  void ask() {
    if (report_) return;
    timeline_.asked(now_);
    report_ = Pending{std::max(now_, reportMade(now_))};
    // Made at once: what the server has written by now is in it.
    if (report_->madeAt <= now_ && serverAnswers(now_)) {
      report_->made = true;
      report_->at = reportInstant(now_);
      report_->zero = source_.zero(now_);
      report_->written = source_.written(now_);
      report_->arrivesAt = now_ + wayBack(now_);
    }
  }
  void readAll() {
    while (read_ < seen_) {
      const int64_t count = std::min<int64_t>(seen_ - read_, rate_ / 100);
      const auto stamp = timeline_.take(count);
      if (stamp.count == 0) return;
      reads_.push_back({read_, stamp.count, stamp, now_});
      read_ += stamp.count;
    }
  }

  Source source_;
  int64_t rate_;
  SourceTimeline timeline_;
  int64_t now_;
  int64_t seen_ = 0, read_ = 0;
  std::optional<Pending> report_;
  int64_t timerAt_ = 0;
  SourceTimeline::Tail tail_;
  std::vector<Read> reads_;
};

// A source made as a device and the sound server make it, in virtual time.
// The device records from `start` at `ppm` off the host clock (a frame every
// 1/(rate (1 + ppm 1e-6)) s) and hands what it recorded to the server every
// `block` (a block source: every `block` at once). Stretches of it are lost
// (never recorded or delivered: a device dropping out) or late (recorded,
// but handed over only at the stretch's end). The server writes what it was
// handed into the stream and passes it to the client at once; while it is
// stalled it does neither (nor makes reports: one asked for then is made when
// the stall ends) and at the stall's end writes all it owes, at once or at a
// pace. A report it makes at t gives the zero its write index says: for a
// clockless source (a pipe) the host frame of t less the frames written; for
// a source with a clock of its own, whose latency covers what it holds, the
// zero where the last frame written was recorded.
struct DeviceModel {
  struct Stretch {
    int64_t from, length;
    bool late = false;
  };
  struct Stall {
    int64_t from, length;
    // How fast it writes what it owes once it runs again, against real
    // time: 0 all at once.
    double catchUp = 0;
  };
  // Reports made in a span that put the zero `ms` later (a busy server).
  struct LateReports {
    int64_t from, length;
    double ms;
  };
  int64_t start = kStart;
  double ppm = 0;
  int64_t block = 10 * kMs;
  bool clocked = false;
  std::vector<Stretch> stretches;  // in order, apart
  std::vector<Stall> stalls;       // the server's, in order, apart
  std::vector<LateReports> lateReports;

  // Frames recorded (lost ones included) before host time x.
  int64_t recordedBefore(int64_t x) const {
    if (x <= start) return 0;
    return int64_t(std::ceil(double(x - start) * double(kRate) * (1 + ppm * 1e-6) / 1e9 - 1e-9));
  }
  // Frames that exist (are not lost) recorded before x.
  int64_t existingBefore(int64_t x) const {
    int64_t n = recordedBefore(x);
    for (const auto& s : stretches)
      if (!s.late) n -= recordedBefore(std::min(x, s.from + s.length)) - recordedBefore(std::min(x, s.from));
    return n;
  }
  // Frames the device has handed to the server by t: what it recorded by its
  // last hand-over.
  int64_t deliveredBy(int64_t t) const {
    const int64_t handed = blockAt(t);
    int64_t n = existingBefore(handed);
    for (const auto& s : stretches)
      if (s.late && handed >= s.from && handed < s.from + s.length) n -= existingBefore(handed) - existingBefore(s.from);
    return n;
  }
  // The last hand-over at or before t.
  int64_t blockAt(int64_t t) const { return t < start ? start : start + (t - start) / block * block; }
  // Frames the server has written (and handed over) by t: what was delivered
  // by its last take, made at every hand-over, or at the end of a stall
  // before t.
  int64_t writtenBy(int64_t t) const {
    if (t < start) return 0;
    int64_t taken = t;
    for (const auto& s : stalls) {
      const int64_t end = s.from + s.length;
      if (t >= s.from && t < end) taken = std::min(taken, std::max(start, s.from - 1));
      if (s.catchUp > 0 && t >= end) {
        // The backlog goes out at that pace until it is written.
        const int64_t before = deliveredBy(std::max(start, s.from - 1));
        const auto paced = before + int64_t(double(t - end) * double(kRate) * s.catchUp / 1e9);
        if (paced < deliveredBy(t)) return paced;
      }
    }
    return deliveredBy(taken);
  }
  // The host time at which stream position p was recorded.
  double truthNanos(int64_t p) const {
    int64_t n = p;  // recording index: p plus the lost frames before it
    for (const auto& s : stretches) {
      if (s.late) continue;
      const int64_t first = recordedBefore(s.from), lost = recordedBefore(s.from + s.length) - first;
      if (n >= first) n += lost;
    }
    return double(start) + double(n) * 1e9 / (double(kRate) * (1 + ppm * 1e-6));
  }
  double zeroAt(int64_t t) const {
    double late = 0;
    for (const auto& l : lateReports)
      if (t >= l.from && t < l.from + l.length) late += l.ms * double(kRate) / 1e3;
    const int64_t written = writtenBy(t);
    if (clocked) {
      // Where the next frame is due: the last written one's place, a frame on.
      const double next = written > 0 ? truthNanos(written - 1) + 1e9 / (double(kRate) * (1 + ppm * 1e-6))
                                      : double(start);
      return next * double(kRate) / 1e9 - double(written) + late;
    }
    return double(t) * double(kRate) / 1e9 - double(written) + late;
  }
  Source source() const {
    return Source{[this](int64_t t) { return writtenBy(t); }, [this](int64_t t) { return zeroAt(t); },
                  [this](int64_t p) { return truthNanos(p) * double(kRate) / 1e9; }};
  }
  // A report asked for at t is made once the server runs.
  int64_t reportMade(int64_t t) const {
    for (const auto& s : stalls)
      if (t >= s.from && t < s.from + s.length) return s.from + s.length;
    return t;
  }
};

}  // namespace trovix::testing
