// One running copy per user: the lock, the request a later launch sends, and
// what a copy that ended leaves behind. The later launches run on a thread of
// their own while the running copy's event loop answers on this one.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <thread>

#include "ScreenRecorder/app/SingleInstance.h"

namespace trovix::testing {
namespace {

// What a later launch's claim returns, made on its own thread while this one
// turns the event loop; nothing when it did not end within the bound.
std::optional<bool> claimElsewhere(const QString& folder, std::chrono::milliseconds bound) {
  std::atomic<int> result{-1};
  std::thread launch([&] {
    SingleInstance later(folder);
    result = later.claim(bound) ? 1 : 0;
  });
  QElapsedTimer clock;
  clock.start();
  while (result < 0 && clock.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  launch.join();
  if (result < 0) return std::nullopt;
  return result == 1;
}

TEST(SingleInstanceTest, ALaterLaunchAsksTheRunningCopyToShowItselfAndEnds) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  auto first = std::make_unique<SingleInstance>(folder.path());
  int shows = 0;
  QObject::connect(first.get(), &SingleInstance::showRequested, [&] { ++shows; });
  ASSERT_TRUE(first->claim());
  EXPECT_TRUE(QFile::exists(first->socketPath()));

  for (int launch = 1; launch <= 2; ++launch) {
    SCOPED_TRACE(launch);
    EXPECT_EQ(claimElsewhere(folder.path(), std::chrono::seconds(30)), std::optional<bool>(false));
    EXPECT_EQ(shows, launch);
  }

  // Once the running copy has ended (its lock with it), the next launch runs,
  // even with the socket file of the old copy still there.
  first.reset();
  QFile stale(folder.filePath("trovix.socket"));
  ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
  stale.close();
  SingleInstance next(folder.path());
  EXPECT_TRUE(next.claim());
}

TEST(SingleInstanceTest, ACopyThatHoldsTheLockButDoesNotAnswerStillKeepsALaterLaunchOut) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  SingleInstance first(folder.path());
  ASSERT_TRUE(first.claim());
  // Not listening any more (still starting, or stuck): the later launch
  // gives up after its bound and does not start a second copy.
  QFile::remove(first.socketPath());
  EXPECT_EQ(claimElsewhere(folder.path(), std::chrono::milliseconds(300)), std::optional<bool>(false));
}

}  // namespace
}  // namespace trovix::testing
