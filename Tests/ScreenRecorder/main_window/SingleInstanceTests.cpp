// One running copy per user: the lock, the request a later launch sends, and
// what a copy that ended leaves behind. The later launches run on a thread of
// their own while the running copy's event loop answers on this one.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "ScreenRecorder/app/SingleInstance.h"
#include "support/EnvSetting.h"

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

// ---- The folder of the lock without XDG_RUNTIME_DIR ----

mode_t modeOf(const QString& path) {
  struct stat st {};
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

QString refusalOf(const QString& path, const QString& why) {
  return QStringLiteral("Trovix can't make sure that only one copy of it runs: ") + path + " " + why +
         QStringLiteral(", so it isn't used. Set XDG_RUNTIME_DIR to a folder only you can use, or have ") + path +
         QStringLiteral(" removed.");
}

// A folder of our own is used, made private when it is missing or open to
// others; anything another user could have put there first, or could reach
// through, is refused with a sentence that names it, and left as it was.
TEST(SingleInstanceFolderTest, OnlyAFolderOfOurOwnIsUsedAndItIsMadePrivate) {
  QTemporaryDir base;
  ASSERT_TRUE(base.isValid());
  const uid_t us = ::getuid();
  const QString missing = base.filePath("missing");
  EXPECT_EQ(SingleInstance::privateFolder(missing, us), std::nullopt);
  EXPECT_EQ(modeOf(missing), 0700u);

  const QString open = base.filePath("open");
  ASSERT_EQ(::mkdir(QFile::encodeName(open).constData(), 0700), 0);
  ASSERT_EQ(::chmod(QFile::encodeName(open).constData(), 0777), 0);
  EXPECT_EQ(SingleInstance::privateFolder(open, us), std::nullopt);
  EXPECT_EQ(modeOf(open), 0700u) << "narrowed to its owner";

  struct Case {
    const char* name;
    std::function<bool(const QString&)> make;
    const char* why;
    mode_t modeAfter;  // as made, untouched (a link's own: 0777)
    bool needsRoot;
  };
  // A folder of ours open to all, for a link to point at.
  const QString target = base.filePath("target");
  ASSERT_EQ(::mkdir(QFile::encodeName(target).constData(), 0700), 0);
  ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0777), 0);
  // The case that needs root last: without root the test ends there.
  const std::vector<Case> cases = {
      {"link to a folder of ours", [&](const QString& p) { return QFile::link(target, p); },
       "is a link, not a folder", 0777, false},
      {"file",
       [](const QString& p) {
         QFile f(p);
         return f.open(QIODevice::WriteOnly) && f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
       },
       "is not a folder", 0600, false},
      {"another user's folder",
       [](const QString& p) {
         const QByteArray n = QFile::encodeName(p);
         return ::mkdir(n.constData(), 0700) == 0 && ::chmod(n.constData(), 0777) == 0 &&
                ::chown(n.constData(), 65534, 65534) == 0;
       },
       "belongs to another user", 0777, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && ::getuid() != 0) GTEST_SKIP() << "making a folder of another user needs root";
    const QString path = base.filePath(QString::fromLatin1(c.name).replace(' ', '-'));
    ASSERT_TRUE(c.make(path));
    EXPECT_EQ(SingleInstance::privateFolder(path, us), std::optional(refusalOf(path, QString::fromLatin1(c.why))));
    EXPECT_EQ(modeOf(path), c.modeAfter) << "left as it was";
    EXPECT_EQ(modeOf(target), 0777u) << "nothing changed through a link";
  }
}

// Without XDG_RUNTIME_DIR the lock lives in "trovix-<uid>" in the temporary
// folder. One made there first by another user is not used: the copy runs,
// keeps no lock in it, and says why it cannot keep other copies out.
TEST(SingleInstanceFolderTest, WithoutARuntimeFolderAnotherUsersFolderIsRefusedWithTheSentence) {
  if (::getuid() != 0) GTEST_SKIP() << "making a folder of another user needs root";
  QTemporaryDir base;
  ASSERT_TRUE(base.isValid());
  EnvSetting runtime("XDG_RUNTIME_DIR", nullptr);
  const QString squatted = base.filePath(QStringLiteral("trovix-") + QString::number(::getuid()));
  const QByteArray name = QFile::encodeName(squatted);
  ASSERT_EQ(::mkdir(name.constData(), 0700), 0);
  ASSERT_EQ(::chmod(name.constData(), 0777), 0);
  ASSERT_EQ(::chown(name.constData(), 65534, 65534), 0);

  const SingleInstance::Folder folder = SingleInstance::runtimeFolder(base.path());
  EXPECT_TRUE(folder.path.isEmpty());
  EXPECT_EQ(folder.refusal, refusalOf(squatted, QStringLiteral("belongs to another user")));
  SingleInstance instance(folder);
  EXPECT_TRUE(instance.claim(std::chrono::milliseconds(300))) << "this copy runs";
  EXPECT_EQ(instance.refusal(), folder.refusal);
  EXPECT_FALSE(QFile::exists(squatted + QStringLiteral("/trovix.lock")));

  // Once it is gone, the folder is made ours and private, and used.
  ASSERT_EQ(::rmdir(name.constData()), 0);
  const SingleInstance::Folder own = SingleInstance::runtimeFolder(base.path());
  EXPECT_EQ(own.path, squatted);
  EXPECT_TRUE(own.refusal.isEmpty());
  EXPECT_EQ(modeOf(squatted), 0700u);
  SingleInstance next(own);
  EXPECT_TRUE(next.claim());
  EXPECT_TRUE(QFile::exists(next.lockPath()));
}

}  // namespace
}  // namespace trovix::testing
