#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <future>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ScreenRecorder/core/services/CrashReports.h"

using namespace trovix;

namespace {

class CrashReportsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

  QString write(const QString& name, const QByteArray& text, qint64 ageSeconds = 60) {
    const QString path = QDir(dir_.path()).filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
    f.close();
    QFile touch(path);
    EXPECT_TRUE(touch.open(QIODevice::ReadWrite));
    EXPECT_TRUE(touch.setFileTime(QDateTime::currentDateTime().addSecs(-ageSeconds), QFileDevice::FileModificationTime));
    return path;
  }
  std::optional<QString> latest(int maxCharacters = 12000) {
    return CrashReports::latestCrashReport(dir_.path(), maxCharacters);
  }

  QTemporaryDir dir_;
};

TEST_F(CrashReportsTest, NewestMatchingReportWins) {
  write("Trovix-2026-01-01.crash", QByteArray(5000, 'o'), 3600);
  write("Trovix-2026-01-02.crash", "newest", 120);
  write("Other-2026.crash", "other program", 10);
  write("Trovix-2026.ips", "wrong extension", 10);
  write(".Trovix-hidden.crash", "hidden", 5);
  EXPECT_EQ(latest(), QString("newest"));
}

TEST_F(CrashReportsTest, OnlyTheNewestIsConsideredForAge) {
  write("Trovix-old.crash", "old", 86400 + 1);
  EXPECT_EQ(latest(), std::nullopt);
  write("Trovix-recent.crash", "recent", 86400 - 30);
  EXPECT_EQ(latest(), QString("recent"));
}

TEST_F(CrashReportsTest, MissingOrEmptyFolderGivesNothing) {
  EXPECT_EQ(latest(), std::nullopt);
  EXPECT_EQ(CrashReports::latestCrashReport(dir_.path() + "/absent", 12000), std::nullopt);
}

TEST_F(CrashReportsTest, CutsAtCharactersAndNamesTheFullReport) {
  const QString exact = write("Trovix-a.crash", QByteArray(12000, 'x'), 20);
  EXPECT_EQ(latest(), QString(12000, 'x'));
  QFile::remove(exact);
  const QString longer = write("Trovix-b.crash", QByteArray(12001, 'y'), 10);
  EXPECT_EQ(latest(), QString(12000, 'y') + "\n\n[truncated \u2014 full report at " + longer + "]");
}

TEST_F(CrashReportsTest, CountsUserPerceivedCharacters) {
  // "e" + combining acute accent is one character of two code units.
  const QByteArray combined = QString("e\u0301").toUtf8();
  const QString path = write("Trovix-c.crash", combined.repeated(4), 10);
  EXPECT_EQ(latest(4), QString("e\u0301").repeated(4));
  EXPECT_EQ(latest(3), QString("e\u0301").repeated(3) + "\n\n[truncated \u2014 full report at " + path + "]");
}

TEST_F(CrashReportsTest, RefusesInvalidTextAndSymbolicLinks) {
  const QString bad = write("Trovix-bad.crash", QByteArray("\xff\xfe broken", 9), 10);
  EXPECT_EQ(latest(), std::nullopt);
  QFile::remove(bad);

  QTemporaryDir elsewhere;
  const QString secret = QDir(elsewhere.path()).filePath("secret.txt");
  QFile s(secret);
  ASSERT_TRUE(s.open(QIODevice::WriteOnly));
  s.write("not a crash report");
  s.close();
  ASSERT_TRUE(QFile::link(secret, QDir(dir_.path()).filePath("Trovix-link.crash")));
  write("Trovix-real.crash", "real", 3000);
  EXPECT_EQ(latest(), QString("real"));  // the link is never read, however new
}

TEST_F(CrashReportsTest, ReadsAtMostOneMebibyte) {
  QByteArray big(CrashReports::kMaxReadBytes + 100, 'z');
  // A multi-byte character straddling the limit must not make the text invalid.
  big[CrashReports::kMaxReadBytes - 1] = char(0xC3);
  big[CrashReports::kMaxReadBytes] = char(0xA9);
  const QString path = write("Trovix-big.crash", big, 10);
  const auto text = latest(std::numeric_limits<int>::max());
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, QString(CrashReports::kMaxReadBytes - 1, u'z') + "\n\n[truncated \u2014 full report at " + path + "]");
}

// A FIFO named like the newest report is passed over without being opened
// (opening it would wait for a writer for ever); the newest regular report is
// offered.
TEST_F(CrashReportsTest, FifoNamedLikeAReportNeitherBlocksNorHidesTheReport) {
  write("Trovix-real.crash", "real report", 600);
  const QString fifo = QDir(dir_.path()).filePath("Trovix-fifo.crash");
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  auto lookup = std::async(std::launch::async, [this] { return latest(); });
  // A bound for real completion only, far above what the lookup needs.
  if (lookup.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    // Let a reader stuck in open() go before failing.
    const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
    FAIL() << "the lookup blocked on the FIFO";
  }
  EXPECT_EQ(lookup.get(), QString("real report"));
}

TEST(CrashReportsFolder, FollowsXdgStateHome) {
  const QByteArray saved = qgetenv("XDG_STATE_HOME");
  qputenv("XDG_STATE_HOME", "/tmp/state-home");
  EXPECT_EQ(CrashReports::folder(), "/tmp/state-home/Trovix/crash-reports");
  qputenv("XDG_STATE_HOME", "relative/ignored");
  EXPECT_EQ(CrashReports::folder(), QDir::homePath() + "/.local/state/Trovix/crash-reports");
  if (saved.isEmpty()) {
    qunsetenv("XDG_STATE_HOME");
  } else {
    qputenv("XDG_STATE_HOME", saved);
  }
}

}  // namespace
