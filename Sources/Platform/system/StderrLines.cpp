#include "Platform/system/StderrLines.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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

struct Queue {
  std::mutex mutex;
  std::condition_variable linesWaiting;  // the writer waits on it
  std::condition_variable movedOn;       // drain waits on it
  char* ring = nullptr;                  // taken with the first line, never given back
  size_t head = 0;                       // where the oldest line starts
  size_t used = 0;
  bool writing = false;                  // the writer holds lines not yet out
};

// Never destroyed: logging works during exit. A forked child gets a queue of
// its own (see the fork handlers); the parent's stays as its writer left it.
std::atomic<Queue*> current{nullptr};

void copyIn(Queue& q, size_t at, const void* data, size_t size) {
  at %= kCapacity;
  const size_t first = std::min(size, kCapacity - at);
  std::memcpy(q.ring + at, data, first);
  std::memcpy(q.ring, static_cast<const char*>(data) + first, size - first);
}

void copyOut(Queue& q, void* into, size_t size) {
  const size_t first = std::min(size, kCapacity - q.head);
  std::memcpy(into, q.ring + q.head, first);
  std::memcpy(static_cast<char*>(into) + first, q.ring, size - first);
  q.head = (q.head + size) % kCapacity;
  q.used -= size;
}

// Writes all of `data`, waiting as long as it takes: on a full pipe, a stopped
// terminal or a non-blocking descriptor with no room (polled). False when
// standard error fails; `done` then says how much went out.
bool writeAll(const char* data, size_t size, size_t& done) {
  done = 0;
  while (done < size) {
    const ssize_t n = ::write(STDERR_FILENO, data + done, size - done);
    if (n > 0) {
      done += size_t(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      pollfd p{STDERR_FILENO, POLLOUT, 0};
      if (::poll(&p, 1, -1) < 0 && errno != EINTR) return false;
    } else {
      return false;
    }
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
    q.linesWaiting.wait(lock, [&] { return q.used > 0; });
    // Whole lines: the oldest, then more while the batch stays within one
    // atomic pipe write.
    size_t size = 0;
    while (q.used > 0) {
      Length length;
      const size_t head = q.head;
      copyOut(q, &length, sizeof length);
      if (size > 0 && size + length > PIPE_BUF) {
        q.head = head;
        q.used += sizeof length;
        break;
      }
      copyOut(q, buffer + 1 + size, length);
      size += length;
    }
    q.writing = true;
    lock.unlock();
    char* from = buffer + 1;
    if (lineCut) *--from = '\n', ++size;
    size_t done = 0;
    if (!writeAll(from, size, done)) {
      lineCut = done > 0 && from[done - 1] != '\n';
      if (errno == EPIPE) takePendingBrokenPipe();
    } else {
      lineCut = false;
    }
    lock.lock();
    q.writing = false;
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

}  // namespace

bool push(std::initializer_list<std::string_view> parts) {
  size_t length = 1;
  for (std::string_view part : parts) length += part.size();
  if (length > kCapacity - sizeof(Length)) return false;
  const int savedErrno = errno;
  Queue& q = queue();
  std::lock_guard lock(q.mutex);
  bool queued = false;
  if (start(q) && kCapacity - q.used >= sizeof(Length) + length) {
    const Length header = Length(length);
    size_t at = q.head + q.used;
    copyIn(q, at, &header, sizeof header);
    at += sizeof header;
    for (std::string_view part : parts) {
      copyIn(q, at, part.data(), part.size());
      at += part.size();
    }
    copyIn(q, at, "\n", 1);
    q.used += sizeof header + length;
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
  return q.movedOn.wait_for(lock, limit, [&] { return q.used == 0 && !q.writing; });
}

}  // namespace trovix::StderrLines
