// The application on the real services (an X server of the test's own, the
// sound server scripts/test starts) started with standard descriptors closed,
// as `trovix 2>&-` in a script or a parent that closed its descriptors before
// starting it leaves it. A descriptor left free would go to the first file or
// socket the program opens (the X connection, a take's file), and the log's
// lines with it. The take is made through the window as a user makes it; the
// files it leaves are read back.
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <csignal>
#include <ostream>
#include <string>
#include <unistd.h>
#include <vector>

#include "Platform/system/Log.h"
#include "ScreenRecorder/app_process/WindowTake.h"

namespace trovix::testing {
namespace {

struct Closed {
  const char* name;
  std::vector<int> fds;
};

std::string closedName(const ::testing::TestParamInfo<Closed>& info) { return info.param.name; }
void PrintTo(const Closed& closed, std::ostream* os) { *os << closed.name; }

// Where the running program's descriptor `fd` leads.
std::string descriptorTarget(pid_t pid, int fd) {
  char target[4096];
  const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
  return n < 0 ? std::string() : std::string(target, size_t(n));
}

// The files under `folder` that hold a line of the log.
QStringList filesWithLogLines(const QString& folder) {
  QStringList found;
  QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    QFile f(it.next());
    if (f.open(QIODevice::ReadOnly) && f.readAll().contains(Log::kSubsystem)) found << f.fileName();
  }
  return found;
}

class ClosedStandardDescriptorsTest : public ::testing::TestWithParam<Closed> {};

// The window shows, a take with computer audio starts through it and runs,
// and SIGTERM finishes it and ends the program: the movie has its index,
// every WAV its header, the default output is back where it was and the
// clean-exit flag is cleared. Each closed descriptor was on /dev/null, and no
// file the program wrote holds a line of its log.
TEST_P(ClosedStandardDescriptorsTest, TheWindowShowsATakeIsSavedAndSigtermEndsIt) {
  TROVIX_REQUIRE_PULSE();
  if (const std::string missing = missingForWindowTake(); !missing.empty()) GTEST_SKIP() << missing;
  WindowTakeStage stage;
  ASSERT_NO_FATAL_FAILURE(stage.prepare());
  AppHome& home = stage.home;
  ChildProcess app;
  app.setClosed(GetParam().fds);
  ASSERT_TRUE(app.start(QStringLiteral("env"),
                        home.command(stage.display.name(), QStringLiteral(TROVIX_APP), {}, QStringLiteral("linux")),
                        ChildProcess::Output::Discard));

  MainWindowOnDisplay window(stage.display.name());
  const QString takes = home.path(QStringLiteral("Videos"));
  ASSERT_NO_FATAL_FAILURE(startTakeWithComputerAudio(app, window, takes, [] { return true; }));
  for (const int fd : GetParam().fds)
    EXPECT_EQ(descriptorTarget(app.pid(), fd), "/dev/null") << "descriptor " << fd;

  ASSERT_NO_FATAL_FAILURE(endTakeWithSignal(app, SIGTERM, stage, takes, 1));
  EXPECT_EQ(filesWithLogLines(home.path(QStringLiteral("."))).join(", ").toStdString(), "");
}

INSTANTIATE_TEST_SUITE_P(Launches, ClosedStandardDescriptorsTest,
                         ::testing::Values(Closed{"StandardErrorClosed", {STDERR_FILENO}},
                                           Closed{"AllThreeClosed", {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}}),
                         closedName);

}  // namespace
}  // namespace trovix::testing
