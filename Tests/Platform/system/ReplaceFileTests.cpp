#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "Platform/system/ReplaceFile.h"

namespace trovix::testing {
namespace {

QByteArray contents(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

TEST(ReplaceFile, WritesANewFileAndReplacesAnOldOneLeavingNothingElse) {
  QTemporaryDir dir;
  const QString path = dir.filePath("take.fcpxml");
  QString why;
  ASSERT_TRUE(replaceFile(path, "first", &why)) << why.toStdString();
  EXPECT_EQ(contents(path), "first");
  ASSERT_TRUE(replaceFile(path, QByteArray(100000, 'x'), &why)) << why.toStdString();
  EXPECT_EQ(contents(path), QByteArray(100000, 'x'));
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"take.fcpxml"});
  // A new file gets the permissions the umask leaves, as any other.
  const mode_t mask = ::umask(022);
  ::umask(mask);
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST(ReplaceFile, AFolderItCannotWriteGivesTheReasonAndKeepsTheOldFile) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  QTemporaryDir dir;
  const QString path = dir.filePath("take.otio");
  ASSERT_TRUE(replaceFile(path, "old", nullptr));
  QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner);
  QString why;
  EXPECT_FALSE(replaceFile(path, "new", &why));
  EXPECT_EQ(why, "Permission denied");
  EXPECT_EQ(contents(path), "old");
  QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

TEST(ReplaceFile, AMissingFolderGivesTheReason) {
  QTemporaryDir dir;
  QString why;
  EXPECT_FALSE(replaceFile(dir.filePath("gone/take.xml"), "x", &why));
  EXPECT_EQ(why, "No such file or directory");
}

}  // namespace
}  // namespace trovix::testing
