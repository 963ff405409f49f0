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

// Writes 1 ms per write, paced by the host clock from its start at
// `framesPerSecond` frames per host second: the source's rate, or a little
// more or less for a device whose clock runs fast or slow. A frame is never
// written before it is due. The click is one sample, full scale on every
// channel, at the first frame due at or after the host time asked.
class ClickFeeder {
 public:
  explicit ClickFeeder(std::string path, int64_t framesPerSecond = kRate, FeedContent content = FeedContent::tone)
      : path_(std::move(path)), framesPerSecond_(framesPerSecond), content_(content) {}
  ~ClickFeeder() { stop(); }
  bool start() {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd_ < 0) return false;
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
    return dueTime(marks_.click);
  }
  // Leaves out the frames due in [at, at + nanos), as a device that drops
  // out: returns the host times the gap begins and ends. Up to kMostPauses
  // gaps, each asked after the one before.
  std::pair<int64_t, int64_t> pauseAt(int64_t at, int64_t nanos) {
    std::lock_guard lock(marksLock_);
    Marks::Span& pause = marks_.pauses[std::min(marks_.pauseCount++, kMostPauses - 1)];
    return span(pause.from, pause.to, at, nanos);
  }
  // How many gaps were asked for so far.
  size_t pauseCount() const {
    std::lock_guard lock(marksLock_);
    return marks_.pauseCount;
  }
  // How late the frames just before gap `k` reached the sound server: from
  // when they were due to when the server had read them all (as near as this
  // thread, polling, sees it). The gap ends on time, so for the server it is
  // that much shorter than asked: a feeder kept from running on a loaded
  // machine, or a server kept from reading, shortens a gap as surely as it
  // delays a click.
  double lateIntoPauseSeconds(size_t k) const {
    return k < kMostPauses ? double(lateIntoPause_[k].load()) / 1e9 : 0.0;
  }
  // The same, over the first `n` gaps.
  double lateIntoPausesSeconds(size_t n) const {
    double sum = 0;
    for (size_t k = 0; k < std::min(n, kMostPauses); ++k) sum += lateIntoPauseSeconds(k);
    return sum;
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
    return span(marks_.stall, marks_.stallEnd, at, nanos);
  }

  // When the write holding the click began (it holds the click as its first
  // frame): the click happens then for the sound server.
  std::optional<int64_t> clickWritten() const {
    const int64_t t = clickWrittenAt_.load();
    return t ? std::optional<int64_t>(t) : std::nullopt;
  }
  int64_t framesWritten() const { return written_.load(); }
  // Whether every frame due before host time `at` was written.
  bool hasFed(int64_t at) const { return framesWritten() >= frameDueAt(at); }
  // The most audio the FIFO has held unread: how far the sound server's
  // reading fell behind the feed. For the server (and so for the recorder) a
  // sound happens when it is read, so a server kept from its work on a loaded
  // machine hears the click that late.
  double longestQueueSeconds() const { return double(longestQueue_.load()) / kRate; }
  // The frames the FIFO held unread after the last write.
  int64_t queuedFrames() const { return queue_.load(); }
  // The most a write came after its frames were due (a stall asked for
  // aside): a feeder kept from running on a loaded machine gives the server
  // its audio, and the click, that late.
  double longestLateSeconds() const { return double(longestLate_.load()) / 1e9; }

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
    constexpr int64_t kChunk = 48;
    std::vector<float> chunk(size_t(kChunk) * kChannels);
    int64_t frame = 0;
    while (running_) {
      const auto [click, pauses, pauseCount, stall, stallEnd, catchUp] = marks();
      const auto paused = std::find_if(pauses.begin(), pauses.end(),
                                       [&](const Marks::Span& p) { return frame >= p.from && frame < p.to; });
      if (paused != pauses.end()) {
        frame = paused->to;
        continue;
      }
      // A write holds frames due from `frame` on and is made when its first
      // frame is due, or after a stall once the feeder gets to it.
      int64_t count = kChunk, writeAt = dueTime(frame);
      if (stall >= 0 && frame >= stall) {
        const int64_t resume = dueTime(stallEnd);
        switch (catchUp) {
          case CatchUp::oneWrite:
            if (frame < stallEnd) writeAt = resume, count = stallEnd - frame;
            break;
          case CatchUp::backToBack:
            writeAt = std::max(writeAt, resume);
            break;
          case CatchUp::fourTimesRealTime:
            writeAt = std::max(writeAt, resume + (dueTime(frame) - dueTime(stall)) / 4);
            break;
        }
      }
      // A write ends just before a mark, so the click opens the next one.
      for (const int64_t at : {click, stall, stallEnd})
        if (at > frame && at < frame + count) count = at - frame;
      for (const auto& p : pauses)
        if (p.from > frame && p.from < frame + count) count = p.from - frame;
      const int64_t wait = writeAt - Clocks::hostNanos();
      if (wait > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(wait));
      if (chunk.size() < size_t(count) * kChannels) chunk.resize(size_t(count) * kChannels);
      for (int64_t f = 0; f < count; ++f)
        for (int c = 0; c < kChannels; ++c) chunk[size_t(f * kChannels + c)] = value(frame + f, c, click);
      const int64_t now = Clocks::hostNanos();
      if (frame == click) clickWrittenAt_ = now;
      longestLate_ = std::max(longestLate_.load(), now - writeAt);
      if (!writeWholeToFifo(fd_, chunk.data(), size_t(count) * kChannels * sizeof(float), running_)) return;
      frame += count;
      written_ = frame;
      noteQueue();
      for (size_t k = 0; k < std::min(pauseCount, kMostPauses); ++k)
        if (pauses[k].from == frame) lateIntoPause_[k] = readBy(dueTime(pauses[k].to)) - writeAt;
    }
  }
  // Waits, until host time `until` at most, for the server to have read all
  // the FIFO holds: returns when it was first seen empty.
  int64_t readBy(int64_t until) const {
    for (;;) {
      int unread = 0;
      const int64_t now = Clocks::hostNanos();
      if (::ioctl(fd_, FIONREAD, &unread) != 0 || unread == 0 || now >= until || !running_) return now;
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  }
  void noteQueue() {
    int unread = 0;
    if (::ioctl(fd_, FIONREAD, &unread) != 0) return;
    const int64_t frames = unread / int64_t(kChannels * sizeof(float));
    queue_ = frames;
    if (frames > longestQueue_.load()) longestQueue_ = frames;
  }
  std::string path_;
  int64_t framesPerSecond_;
  FeedContent content_;
  int fd_ = -1;
  int64_t start_ = 0;
  std::atomic<bool> running_{true};
  mutable std::mutex marksLock_;
  Marks marks_;
  std::atomic<int64_t> clickWrittenAt_{0};
  std::atomic<int64_t> written_{0};
  std::atomic<int64_t> queue_{0};
  std::atomic<int64_t> longestQueue_{0};
  std::atomic<int64_t> longestLate_{0};
  std::array<std::atomic<int64_t>, kMostPauses> lateIntoPause_{};
  std::thread thread_;
};

}  // namespace trovix::testing::pulsetake
