// A reader of the program's output that goes away does not end the program:
// the write fails instead. Run in a child process, since the setting is
// process-wide; the child only makes async-signal-safe calls.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include "Platform/system/BrokenPipes.h"

namespace trovix {
namespace {

// What a child that writes to a pipe whose reader has gone comes to: its exit
// status when it ended by itself, minus the signal number when one ended it.
int writeToAGoneReader(bool ignoring) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::signal(SIGPIPE, SIG_DFL);  // whatever this test program was left with
    if (ignoring) ignoreBrokenPipes();
    int ends[2];
    if (::pipe(ends) != 0) ::_exit(2);
    ::close(ends[0]);
    const char line[] = "still here\n";
    const ssize_t n = ::write(ends[1], line, sizeof line - 1);
    ::_exit(n < 0 && errno == EPIPE ? 0 : 3);
  }
  if (child < 0) return 100;
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return WEXITSTATUS(status);
}

TEST(BrokenPipesTest, AWriteToAGoneReaderFailsInsteadOfEndingTheProcess) {
  // Without the setting the write ends the process: the fault it prevents.
  EXPECT_EQ(writeToAGoneReader(false), -SIGPIPE);
  EXPECT_EQ(writeToAGoneReader(true), 0) << "the write returned EPIPE and the process went on";
}

}  // namespace
}  // namespace trovix
