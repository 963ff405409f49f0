#pragma once
// Feeds a pipe source's FIFO in real time for the real-time take tests: a
// content of its own on every channel, at a rate of its own against the host
// clock, and when asked a click at a known host time, a pause (frames never
// written) or a stall (frames written late, all at once).
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../../../bench/support/FifoWrites.h"
#include "Platform/media/Clocks.h"
#include "pulse/PulseTestSupport.h"

namespace trovix::testing::pulsetake {

// The pipe sources' own rate and channels.
constexpr int kRate = 48000;
constexpr int kChannels = 4;
// The tone of each channel, so the files can be told apart.
constexpr double kToneHz[kChannels] = {500, 750, 1000, 2000};
constexpr float kToneLevel = 0.1f;

// What a feeder writes on its channels besides the click.
enum class FeedContent {
  tone,   // a quiet tone of its own on every channel
  known,  // knownSample: never zero, exact in 24-bit files, repeating only after more than 20 s
};

// Writes a piece at a time (1 ms, or 10 ms as a device hands over its
// periods), each once its last frame is due, paced by the host clock from its
// start at `framesPerSecond` frames per host second: the source's rate, or a
// little more or less for a device whose clock runs fast or slow. A frame is
// never written before it is due, and a clockless pipe source counts the
// frames of a write as recorded up to when it reads them: every frame lies
// where it was due for the sound server. The click is one sample, full scale
// on every channel, at the first frame due at or after the host time asked.
class ClickFeeder {
 public:
  explicit ClickFeeder(std::string path, int64_t framesPerSecond = kRate, FeedContent content = FeedContent::tone,
                       int64_t pieceFrames = kRate / 1000)
      : path_(std::move(path)), framesPerSecond_(framesPerSecond), content_(content), pieceFrames_(pieceFrames) {}
  ~ClickFeeder() { stop(); }
  bool start() {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd_ < 0) return false;
    // The FIFO holds two pieces, so that a piece goes to the server at once,
    // as a device hands over a block, not 64 KiB at a time, each waiting for
    // the server to read the one before (on a busy machine a 500 ms piece
    // took 15 ms to pass, two in a row read as audio lost). Where the system
    // refuses, the pieces go as they may and count as late.
    const auto pieceBytes = pieceFrames_ * kChannels * int64_t(sizeof(float));
    if (2 * pieceBytes > 65536) ::fcntl(fd_, F_SETPIPE_SZ, int(2 * pieceBytes));
    writes_.reserve(size_t(200 * framesPerSecond_ / pieceFrames_));
    start_ = Clocks::hostNanos();
    thread_ = std::thread([this] { run(); });
    return true;
  }
  void stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  int64_t framesPerSecond() const { return framesPerSecond_; }
  FeedContent content() const { return content_; }
  // The host time frame `frame` is due.
  int64_t dueTime(int64_t frame) const { return start_ + frame * 1'000'000'000 / framesPerSecond_; }
  // The first frame due at or after host time `at`.
  int64_t frameDueAt(int64_t at) const {
    return ((at - start_) * framesPerSecond_ + 999'999'999) / 1'000'000'000;
  }
  // What frame `frame` holds on `channel` (as written, before any file's
  // rounding).
  float sample(int64_t frame, int channel) const { return value(frame, channel, marks().click); }

  // The host time the click is due: the first frame due at or after `at`.
  int64_t clickAt(int64_t at) {
    clickWrittenAt_ = 0;
    std::lock_guard lock(marksLock_);
    marks_.click = frameDueAt(at);
    ++marks_.version;
    return dueTime(marks_.click);
  }
  // Leaves out the frames due in [at, at + nanos), as a device that drops
  // out: returns the host times the gap begins and ends. Up to kMostPauses
  // gaps, each asked after the one before.
  std::pair<int64_t, int64_t> pauseAt(int64_t at, int64_t nanos) {
    std::lock_guard lock(marksLock_);
    Marks::Span& pause = marks_.pauses[std::min(marks_.pauseCount++, kMostPauses - 1)];
    ++marks_.version;
    return span(pause.from, pause.to, at, nanos);
  }
  // How many gaps were asked for so far.
  size_t pauseCount() const {
    std::lock_guard lock(marksLock_);
    return marks_.pauseCount;
  }
  // How a stall's owed frames go out once it ends.
  enum class CatchUp {
    oneWrite,           // all of them in one write
    backToBack,         // in the feeder's own 1 ms writes, one right after another
    fourTimesRealTime,  // in its own writes, four times as fast as they fall due, until it is in time
  };
  // Writes nothing for the frames due in [at, at + nanos) until the last of
  // them is due, then catches up as asked and goes on in real time, as a
  // device (or a feeding thread) that ran late: returns the host times the
  // stall begins and ends.
  std::pair<int64_t, int64_t> stallAt(int64_t at, int64_t nanos, CatchUp catchUp) {
    std::lock_guard lock(marksLock_);
    marks_.catchUp = catchUp;
    ++marks_.version;
    return span(marks_.stall, marks_.stallEnd, at, nanos);
  }

  // When the click happens for the sound server: the write holding it (as
  // its first frame) was made then and a piece later.
  std::optional<int64_t> clickWritten() const {
    const int64_t t = clickWrittenAt_.load();
    return t ? std::optional<int64_t>(t) : std::nullopt;
  }
  int64_t framesWritten() const { return written_.load(); }
  // Whether every frame due before host time `at` was written.
  bool hasFed(int64_t at) const { return framesWritten() >= frameDueAt(at); }
  // The longest the sound server took to read a write: for the server (and
  // so for the recorder) a sound happens when it is read, so a server kept
  // from its work on a loaded machine hears the click that late.
  double longestQueueSeconds() const {
    return most([this](const Write& w) { return readOf(w); });
  }
  // The frames the FIFO held unread when last looked at.
  int64_t queuedFrames() const { return queue_.load(); }
  // The most a write came after its frames were due (a stall asked for
  // aside): a feeder kept from running on a loaded machine gives the server
  // its audio, and the click, that late.
  double longestLateSeconds() const {
    return most([](const Write& w) { return w.late; });
  }
  // The most any write came late to the server, the feeder's lateness and
  // the server's reading together (a write not read yet counts until now).
  double latenessSeconds() const {
    return most([this](const Write& w) { return w.late + readOf(w); });
  }
  // How late the writes due in [from, to) (host times) typically came to
  // the server: the median of the same.
  double typicalLatenessSeconds(int64_t from, int64_t to) const {
    std::vector<int64_t> late;
    {
      std::lock_guard lock(writesLock_);
      for (const Write& w : writes_)
        if (w.due >= from && w.due < to) late.push_back(w.late + readOf(w));
    }
    if (late.empty()) return 0;
    std::nth_element(late.begin(), late.begin() + ptrdiff_t(late.size() / 2), late.end());
    return double(late[late.size() / 2]) / 1e9;
  }
  // The gaps asked for so far: the host times each begins and ends.
  std::vector<std::pair<int64_t, int64_t>> gaps() const {
    const Marks m = marks();
    std::vector<std::pair<int64_t, int64_t>> out;
    for (size_t k = 0; k < std::min(m.pauseCount, kMostPauses); ++k)
      out.emplace_back(dueTime(m.pauses[k].from), dueTime(m.pauses[k].to));
    return out;
  }

 private:
  float value(int64_t frame, int channel, int64_t click) const {
    if (frame == click) return 1.0f;
    if (content_ == FeedContent::known) return knownSample(frame, channel);
    return kToneLevel * float(std::sin(2 * M_PI * kToneHz[channel] * double(frame) / kRate));
  }
  // The frames asked for: -1 while none is.
  static constexpr size_t kMostPauses = 4;
  struct Marks {
    struct Span {
      int64_t from = -1, to = -1;
    };
    int64_t click = -1;
    std::array<Span, kMostPauses> pauses{};
    size_t pauseCount = 0;
    int64_t stall = -1, stallEnd = -1;
    CatchUp catchUp = CatchUp::oneWrite;
    uint64_t version = 0;  // counts the marks asked for
  };
  Marks marks() const {
    std::lock_guard lock(marksLock_);
    return marks_;
  }
  std::pair<int64_t, int64_t> span(int64_t& from, int64_t& to, int64_t at, int64_t nanos) const {
    from = frameDueAt(at);
    to = from + nanos * framesPerSecond_ / 1'000'000'000;
    return {dueTime(from), dueTime(to)};
  }
  void run() {
    std::vector<float> chunk(size_t(pieceFrames_) * kChannels);
    int64_t frame = 0;
    while (running_) {
      const auto [click, pauses, pauseCount, stall, stallEnd, catchUp, version] = marks();
      const auto paused = std::find_if(pauses.begin(), pauses.end(),
                                       [&](const Marks::Span& p) { return frame >= p.from && frame < p.to; });
      if (paused != pauses.end()) {
        frame = paused->to;
        continue;
      }
      // A write holds frames due from `frame` on and ends just before a mark,
      // so the click opens the next one.
      int64_t count = pieceFrames_;
      if (stall >= 0 && frame >= stall && frame < stallEnd && catchUp == CatchUp::oneWrite) count = stallEnd - frame;
      for (const int64_t at : {click, stall, stallEnd})
        if (at > frame && at < frame + count) count = at - frame;
      for (const auto& p : pauses)
        if (p.from > frame && p.from < frame + count) count = p.from - frame;
      // It is made when its last frame is due, or after a stall once the
      // feeder gets to it.
      int64_t writeAt = dueTime(frame + count);
      if (stall >= 0 && frame >= stall) {
        const int64_t resume = dueTime(stallEnd);
        if (catchUp == CatchUp::fourTimesRealTime)
          writeAt = std::max(writeAt, resume + (dueTime(frame + count) - dueTime(stall)) / 4);
        else
          writeAt = std::max(writeAt, resume);
      }
      // Made before it is due, so that it goes out the moment it is.
      if (chunk.size() < size_t(count) * kChannels) chunk.resize(size_t(count) * kChannels);
      for (int64_t f = 0; f < count; ++f)
        for (int c = 0; c < kChannels; ++c) chunk[size_t(f * kChannels + c)] = value(frame + f, c, click);
      // Until it is due, how far the server has read is looked at every
      // 0.1 ms.
      for (int64_t now = Clocks::hostNanos(); now < writeAt && running_; now = Clocks::hostNanos()) {
        noteReads(now);
        std::this_thread::sleep_for(std::chrono::nanoseconds(std::min<int64_t>(writeAt - now, 100'000)));
      }
      // A mark asked for while the piece waited (a gap or a click starting
      // inside it, asked for right now) cuts it anew: frames due in a gap are
      // never written, and the click opens its own write.
      if (marks().version != version) continue;
      const int64_t now = Clocks::hostNanos();
      if (frame == click) clickWrittenAt_ = now - (dueTime(frame + count) - dueTime(frame));
      const int64_t bytes = count * kChannels * int64_t(sizeof(float));
      {
        std::lock_guard lock(writesLock_);
        writes_.push_back({writeAt, now - writeAt, now, bytesWritten_ + bytes, -1});
      }
      if (!writeWholeToFifo(fd_, chunk.data(), size_t(bytes), running_)) return;
      bytesWritten_ += bytes;
      frame += count;
      written_ = frame;
      noteReads(Clocks::hostNanos());
    }
  }
  // One write: when it was due, how late it began, when, the bytes written
  // by its end, and how long the server took to read it all (-1: not yet).
  struct Write {
    int64_t due, late, at, end, read;
  };
  // The writes the server has read by `now` (the FIFO holds the rest).
  void noteReads(int64_t now) {
    int unread = 0;
    if (::ioctl(fd_, FIONREAD, &unread) != 0) return;
    queue_ = unread / int64_t(kChannels * sizeof(float));
    const int64_t read = bytesWritten_ - unread;
    std::lock_guard lock(writesLock_);
    for (; unreadFrom_ < writes_.size() && writes_[unreadFrom_].end <= read; ++unreadFrom_)
      writes_[unreadFrom_].read = now - writes_[unreadFrom_].at;
  }
  int64_t readOf(const Write& w) const { return w.read >= 0 ? w.read : Clocks::hostNanos() - w.at; }
  // The most `of` gives over the writes, in seconds.
  template <class Of>
  double most(Of&& of) const {
    std::lock_guard lock(writesLock_);
    int64_t most = 0;
    for (const Write& w : writes_) most = std::max(most, of(w));
    return double(most) / 1e9;
  }
  std::string path_;
  int64_t framesPerSecond_;
  FeedContent content_;
  int64_t pieceFrames_;
  int fd_ = -1;
  int64_t start_ = 0;
  std::atomic<bool> running_{true};
  mutable std::mutex marksLock_;
  Marks marks_;
  std::atomic<int64_t> clickWrittenAt_{0};
  std::atomic<int64_t> written_{0};
  std::atomic<int64_t> queue_{0};
  int64_t bytesWritten_ = 0;  // the feeder's thread only
  mutable std::mutex writesLock_;
  std::vector<Write> writes_;
  size_t unreadFrom_ = 0;  // the first write not yet read all
  std::thread thread_;
};

}  // namespace trovix::testing::pulsetake
