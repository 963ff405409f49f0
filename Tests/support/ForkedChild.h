// Waiting on a child a test forked, and reading a pipe it writes to, each
// within a bound (for a loaded machine, not a measure): a child that is held
// shows as one that does not end (and is killed) rather than a test that
// hangs.
#pragma once
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <thread>

namespace trovix::testing {

// The child's exit status (its exit code, or 128 + the signal that ended it),
// or nothing when it had not ended after `boundMs`; it is then killed.
inline std::optional<int> exitWithin(pid_t pid, int boundMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Reads `fd` until its end or until `into` holds `want` bytes; false when
// neither has come after `boundMs`.
inline bool readUntil(int fd, std::string& into, int boundMs, size_t want = std::string::npos) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
  char buffer[65536];
  while (into.size() < want) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, want - into.size()));
    if (n == 0) return true;
    if (n > 0) into.append(buffer, size_t(n));
  }
  return true;
}

}  // namespace trovix::testing
