#pragma once
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>

namespace trovix {

// Writes all of `bytes` to a non-blocking FIFO, waiting while it is full, as
// long as `running` holds. False when the FIFO failed (its reader gone) or
// the writer was asked to stop.
inline bool writeWholeToFifo(int fd, const void* data, size_t bytes, const std::atomic<bool>& running) {
  const char* at = static_cast<const char*>(data);
  while (bytes > 0 && running) {
    const ssize_t n = ::write(fd, at, bytes);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      pollfd pfd{fd, POLLOUT, 0};
      ::poll(&pfd, 1, 50);
      continue;
    }
    if (n <= 0) return false;
    at += n;
    bytes -= size_t(n);
  }
  return bytes == 0;
}

}  // namespace trovix
