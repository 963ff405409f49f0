// Standard descriptors that are closed when the program starts are opened on
// /dev/null, so that no file, socket or device opened later takes one of
// them. Run in forked children, since the descriptors are the process's own;
// the children make only async-signal-safe calls.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>
#include <string>

#include "Platform/system/StandardDescriptors.h"

namespace trovix {
namespace {

// What a child found wrong, as its exit status.
enum Finding : int {
  kAllRight = 0,
  kNotOpen = 10,           // + the descriptor
  kNotDevNull = 20,        // + the descriptor
  kNotReadWrite = 30,      // + the descriptor
  kClosedOnExec = 40,      // + the descriptor
  kOpenOneChanged = 50,    // + the descriptor
  kNextFileTakesOne = 60,  // a file opened afterwards got one of 0, 1, 2
  kNoChild = 100,
};

std::string describe(int finding) {
  static const char* const kinds[] = {"all right",        "not open",       "not on /dev/null",
                                      "not open for reading and writing", "closed on exec",
                                      "an open one changed", "a file opened later took one of them"};
  const int kind = finding / 10;
  if (finding == kAllRight || finding == kNextFileTakesOne) return kinds[kind];
  if (kind >= 1 && kind <= 5) return kinds[kind] + std::string(" (descriptor ") + std::to_string(finding % 10) + ")";
  return "no child";
}

// In a child: standard output on a pipe (an open descriptor that must stay
// as it is), the descriptors of `closed` closed, then the call; what it found.
int closeThenOpen(std::initializer_list<int> closed) {
  struct stat devNull {};
  if (::stat("/dev/null", &devNull) != 0) return kNoChild;
  int ends[2];
  if (::pipe(ends) != 0) return kNoChild;
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(ends[1], STDOUT_FILENO);
    struct stat before[3] {};
    for (int fd = 0; fd < 3; ++fd) ::fstat(fd, &before[fd]);
    auto isClosed = [&](int fd) {
      for (int c : closed)
        if (c == fd) return true;
      return false;
    };
    for (int fd : closed) ::close(fd);
    openClosedStandardDescriptors();
    for (int fd = 0; fd < 3; ++fd) {
      struct stat now {};
      if (::fstat(fd, &now) != 0) ::_exit(kNotOpen + fd);
      if (!isClosed(fd)) {
        if (now.st_dev != before[fd].st_dev || now.st_ino != before[fd].st_ino) ::_exit(kOpenOneChanged + fd);
        continue;
      }
      if (!S_ISCHR(now.st_mode) || now.st_rdev != devNull.st_rdev) ::_exit(kNotDevNull + fd);
      if ((::fcntl(fd, F_GETFL) & O_ACCMODE) != O_RDWR) ::_exit(kNotReadWrite + fd);
      if (::fcntl(fd, F_GETFD) & FD_CLOEXEC) ::_exit(kClosedOnExec + fd);
    }
    const int next = ::open("/dev/zero", O_RDONLY);
    ::_exit(next >= 0 && next < 3 ? kNextFileTakesOne : kAllRight);
  }
  ::close(ends[0]);
  ::close(ends[1]);
  if (child < 0) return kNoChild;
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : kNoChild;
}

// Whichever of them are closed (standard error alone, as `2>&-` leaves it;
// all three, as a parent that closed its descriptors does; some), each is
// then open for reading and writing on /dev/null and is kept across exec;
// open ones stay what they were; a file opened afterwards gets a descriptor
// above them.
TEST(StandardDescriptorsTest, ClosedOnesAreOpenedOnDevNullAndOpenOnesKept) {
  struct Case {
    const char* name;
    std::initializer_list<int> closed;
  };
  const Case cases[] = {
      {"standard error", {2}},         {"all three", {0, 1, 2}}, {"standard input", {0}},
      {"input and error", {0, 2}},     {"output", {1}},          {"none", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(describe(closeThenOpen(c.closed)), describe(kAllRight)) << c.name << " closed";
  }
}

}  // namespace
}  // namespace trovix
