#include "Platform/system/StderrLines.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits.h>
#include <mutex>
#include <new>
#include <poll.h>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace trovix::StderrLines {
namespace {

// Bytes of pending lines, each with a length in front of it.
constexpr size_t kCapacity = 256 * 1024;
using Length = uint32_t;

// Who writes to standard error: nobody, the writer thread for the length of
// one write, or the crash path for good.
enum Pen : int { kPenFree, kPenWriter, kPenCrash };

struct Queue {
  std::mutex mutex;
  std::condition_variable linesWaiting;  // the writer waits on it
  std::condition_variable movedOn;       // drain waits on it
  char* ring = nullptr;                  // taken with the first line, never given back
  // Positions in the stream of everything ever queued (each line's length,
  // then the line); the ring holds what lies between head and tail, and a
  // line leaves it only once it is out. Atomic for the crash path, which
  // reads them without the mutex.
  std::atomic<uint64_t> head{0};      // the oldest line not wholly out: the writer's, moved with the mutex and the pen
  std::atomic<uint64_t> tail{0};      // the end of the newest whole line: push's, moved with the mutex
  std::atomic<uint64_t> headDone{0};  // bytes of the lines from head on that are out: the writer's, with the pen
  std::atomic<int> pen{kPenFree};
};

// Never destroyed: logging works during exit. A forked child gets a queue of
// its own (see the fork handlers); the parent's stays as its writer left it.
std::atomic<Queue*> current{nullptr};

// Copies `size` bytes into the ring at stream position `at`, and out of it.
void copyIn(char* ring, uint64_t at, const void* data, size_t size) {
  const size_t from = size_t(at % kCapacity);
  const size_t first = std::min(size, kCapacity - from);
  std::memcpy(ring + from, data, first);
  std::memcpy(ring, static_cast<const char*>(data) + first, size - first);
}

void copyOut(const char* ring, uint64_t at, void* into, size_t size) {
  const size_t from = size_t(at % kCapacity);
  const size_t first = std::min(size, kCapacity - from);
  std::memcpy(into, ring + from, first);
  std::memcpy(static_cast<char*>(into) + first, ring, size - first);
}

// The writer holds the pen for each write and each move of head. Once the
// crash path has taken it the process is ending: the writer stops for good.
void takePen(Queue& q) {
  int expected = kPenFree;
  if (q.pen.compare_exchange_strong(expected, kPenWriter, std::memory_order_acquire)) return;
  for (;;) ::pause();
}

void givePen(Queue& q) { q.pen.store(kPenFree, std::memory_order_release); }

// Writes all of `data`, waiting as long as it takes: on a full pipe, a stopped
// terminal or a non-blocking descriptor with no room (polled). How much of the
// queue's lines is out (past `prefix`, bytes of the writer's own) is published
// for the crash path with every write. False when standard error fails;
// `done` then says how much went out.
bool writeAll(Queue& q, const char* data, size_t size, size_t prefix, size_t& done) {
  done = 0;
  while (done < size) {
    takePen(q);
    const ssize_t n = ::write(STDERR_FILENO, data + done, size - done);
    const int error = errno;
    if (n > 0) {
      done += size_t(n);
      q.headDone.store(done > prefix ? done - prefix : 0, std::memory_order_relaxed);
    }
    givePen(q);
    if (n > 0 || (n < 0 && error == EINTR)) continue;
    if (n < 0 && error == EAGAIN) {
      pollfd p{STDERR_FILENO, POLLOUT, 0};
      if (::poll(&p, 1, -1) < 0 && errno != EINTR) return false;
      continue;
    }
    errno = error;
    return false;
  }
  return true;
}

// A write that failed (EPIPE) raised SIGPIPE on this thread, where it is
// blocked: take it, so that it never reaches anyone.
void takePendingBrokenPipe() {
  sigset_t pipeSignal;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  const timespec now{0, 0};
  while (::sigtimedwait(&pipeSignal, nullptr, &now) == SIGPIPE) {
  }
}

void writerLoop(Queue& q) {
  sigset_t pipeSignal;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
  // One in front of the lines for the newline that ends a line cut by a
  // failing standard error (a full disk under a redirection).
  char* buffer = new char[kCapacity + 1];
  bool lineCut = false;
  std::unique_lock lock(q.mutex);
  for (;;) {
    q.linesWaiting.wait(lock, [&] {
      return q.tail.load(std::memory_order_relaxed) != q.head.load(std::memory_order_relaxed);
    });
    // Whole lines: the oldest, then more while the batch stays within one
    // atomic pipe write. They stay in the ring until they are out.
    const uint64_t tail = q.tail.load(std::memory_order_relaxed);
    uint64_t next = q.head.load(std::memory_order_relaxed);
    size_t size = 0;
    while (next != tail) {
      Length length;
      copyOut(q.ring, next, &length, sizeof length);
      if (size > 0 && size + length > PIPE_BUF) break;
      copyOut(q.ring, next + sizeof length, buffer + 1 + size, length);
      size += length;
      next += sizeof length + length;
    }
    lock.unlock();
    char* from = buffer + 1;
    const size_t prefix = lineCut ? 1 : 0;
    if (lineCut) *--from = '\n', ++size;
    size_t done = 0;
    if (!writeAll(q, from, size, prefix, done)) {
      lineCut = done > 0 && from[done - 1] != '\n';
      if (errno == EPIPE) takePendingBrokenPipe();
    } else {
      lineCut = false;
    }
    lock.lock();
    takePen(q);
    q.head.store(next, std::memory_order_relaxed);
    q.headDone.store(0, std::memory_order_relaxed);
    givePen(q);
    q.movedOn.notify_all();
  }
}

// Takes the ring and starts the writer with the first line. False when either
// could not be had; lines are then dropped.
bool start(Queue& q) {
  if (q.ring) return true;
  q.ring = new (std::nothrow) char[kCapacity];
  if (!q.ring) return false;
  try {
    std::thread([&q] { writerLoop(q); }).detach();
  } catch (...) {
    delete[] q.ring;
    q.ring = nullptr;
    return false;
  }
  return true;
}

void beforeFork() { current.load()->mutex.lock(); }
void afterForkInParent() { current.load()->mutex.unlock(); }
// The writer did not come along: the child's lines go through a queue of its
// own (the parent's pending lines are the parent's to write).
void afterForkInChild() { current.store(new Queue); }

Queue& queue() {
  static const bool set = [] {
    current.store(new Queue);
    ::pthread_atfork(beforeFork, afterForkInParent, afterForkInChild);
    std::atexit([] { drain(kExitWait); });
    return true;
  }();
  (void)set;
  return *current.load(std::memory_order_acquire);
}

// ---- The crash path: async-signal-safe calls and atomics only ----

// Whole lines gathered into one write.
char gCrashBatch[PIPE_BUF];

long long monotonicNanos() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000000000LL + now.tv_nsec;
}

// Writes `size` bytes, a pipe's atomic write at a time, each once poll says
// there is room; false when standard error fails or `deadline` passes first.
bool writeBefore(const char* data, size_t size, long long deadline) {
  while (size > 0) {
    const long long left = deadline - monotonicNanos();
    if (left <= 0) return false;
    pollfd p{STDERR_FILENO, POLLOUT, 0};
    const int ready = ::poll(&p, 1, int(std::min<long long>(left / 1000000 + 1, INT_MAX)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || (p.revents & (POLLERR | POLLNVAL))) return false;
    const ssize_t n = ::write(STDERR_FILENO, data, std::min<size_t>(size, PIPE_BUF));
    if (n > 0) {
      data += n;
      size -= size_t(n);
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool push(std::initializer_list<std::string_view> parts) {
  size_t length = 1;
  for (std::string_view part : parts) length += part.size();
  if (length > kCapacity - sizeof(Length)) return false;
  const int savedErrno = errno;
  Queue& q = queue();
  std::lock_guard lock(q.mutex);
  bool queued = false;
  const uint64_t tail = q.tail.load(std::memory_order_relaxed);
  const uint64_t used = tail - q.head.load(std::memory_order_relaxed);
  if (start(q) && kCapacity - used >= sizeof(Length) + length) {
    const Length header = Length(length);
    uint64_t at = tail;
    copyIn(q.ring, at, &header, sizeof header);
    at += sizeof header;
    for (std::string_view part : parts) {
      copyIn(q.ring, at, part.data(), part.size());
      at += part.size();
    }
    copyIn(q.ring, at, "\n", 1);
    // Published whole: the crash path takes nothing beyond it.
    q.tail.store(at + 1, std::memory_order_release);
    q.linesWaiting.notify_one();
    queued = true;
  }
  errno = savedErrno;
  return queued;
}

bool drain(std::chrono::milliseconds limit) {
  Queue& q = queue();
  std::unique_lock lock(q.mutex);
  if (!q.ring) return true;
  const uint64_t until = q.tail.load(std::memory_order_relaxed);
  return q.movedOn.wait_for(lock, limit, [&] { return q.head.load(std::memory_order_relaxed) >= until; });
}

void writeOutAtCrash() {
  Queue* q = current.load(std::memory_order_acquire);
  if (!q) return;
  const int savedErrno = errno;
  const long long deadline = monotonicNanos() + std::chrono::nanoseconds(kExitWait).count();
  // The pen, for good: the writer holds it for one write at a time.
  int expected = kPenFree;
  while (!q->pen.compare_exchange_weak(expected, kPenCrash, std::memory_order_acquire)) {
    if (expected == kPenCrash || monotonicNanos() > deadline) {
      errno = savedErrno;
      return;
    }
    expected = kPenFree;
    const timespec moment{0, 1000000};
    ::nanosleep(&moment, nullptr);
  }
  uint64_t next = q->head.load(std::memory_order_relaxed);
  uint64_t done = q->headDone.load(std::memory_order_relaxed);
  const uint64_t tail = q->tail.load(std::memory_order_acquire);

  sigset_t pipeSignal, mask;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipeSignal, &mask);
  size_t batched = 0;
  bool ok = true;
  while (ok && next != tail) {
    Length length;
    copyOut(q->ring, next, &length, sizeof length);
    // What the writer has already written of it is left out.
    const size_t skip = size_t(std::min<uint64_t>(done, length));
    done -= skip;
    uint64_t from = next + sizeof length + skip;
    size_t rest = length - skip;
    next += sizeof length + length;
    if (batched > 0 && batched + rest > sizeof gCrashBatch) {
      ok = writeBefore(gCrashBatch, batched, deadline);
      batched = 0;
    }
    // A line longer than one atomic write goes in pieces.
    while (ok && rest > 0) {
      const size_t piece = std::min(rest, sizeof gCrashBatch - batched);
      copyOut(q->ring, from, gCrashBatch + batched, piece);
      batched += piece;
      from += piece;
      rest -= piece;
      if (batched == sizeof gCrashBatch) {
        ok = writeBefore(gCrashBatch, batched, deadline);
        batched = 0;
      }
    }
  }
  if (ok && batched > 0) writeBefore(gCrashBatch, batched, deadline);
  // A broken pipe's SIGPIPE stays blocked, so that it does not end the
  // process in place of the crash's own signal.
  sigset_t pending;
  if (::sigpending(&pending) == 0 && !sigismember(&pending, SIGPIPE)) ::pthread_sigmask(SIG_SETMASK, &mask, nullptr);
  errno = savedErrno;
}

}  // namespace trovix::StderrLines
