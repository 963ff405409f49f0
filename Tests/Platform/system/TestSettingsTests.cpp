#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include "Platform/system/Defaults.h"
#include "support/TestSettings.h"

namespace trovix {
namespace {

// Settings pointed into a test's temporary folder: they are written there
// while they last, and once they go no change brings the removed folder back
// (the writer makes a missing folder again).
TEST(TestSettings, NoChangeBringsTheFolderBackOnceTheyGo) {
  QString folder;
  {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    folder = dir.path();
    testing::TestSettings settings(dir);
    EXPECT_EQ(Defaults::standard().path(), dir.filePath("settings.json"));
    Defaults::standard().set("k", 1);
    Defaults::standard().flush();
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("settings.json")));
    Defaults::standard().set("k", 2);  // may still be on its way when the settings go
  }
  EXPECT_FALSE(QFileInfo::exists(folder));
  Defaults::standard().set("k", 3);
  Defaults::standard().flush();
  EXPECT_FALSE(QFileInfo::exists(folder)) << "a change after the test made its folder again";
  EXPECT_EQ(Defaults::standard().integer("k"), 3) << "changes still take effect in memory";
  if (QFileInfo::exists(folder)) QDir(folder).removeRecursively();  // not left behind by a failure
}

}  // namespace
}  // namespace trovix
