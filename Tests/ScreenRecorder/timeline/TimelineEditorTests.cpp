#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "Platform/system/Defaults.h"
#include "ScreenRecorder/timeline/TimelineEditor.h"
#include "support/TestSettings.h"

namespace trovix {
namespace {

TEST(TimelineEditorChoice, RawValuesRoundTripExactly) {
  const char* raws[] = {"finalCut", "resolve", "premiere", "none"};
  ASSERT_EQ(TimelineEditor::allCases.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    const TimelineEditor editor = TimelineEditor::allCases[i];
    EXPECT_EQ(editor.rawValue(), QLatin1String(raws[i]));
    EXPECT_EQ(editor.id(), QLatin1String(raws[i]));
    ASSERT_TRUE(TimelineEditor::fromRawValue(QLatin1String(raws[i])));
    EXPECT_EQ(*TimelineEditor::fromRawValue(QLatin1String(raws[i])), editor);
  }
  EXPECT_FALSE(TimelineEditor::fromRawValue(QStringLiteral("Resolve")));
  EXPECT_FALSE(TimelineEditor::fromRawValue(QStringLiteral("finalcut")));
  EXPECT_FALSE(TimelineEditor::fromRawValue(QStringLiteral(" resolve")));
  EXPECT_FALSE(TimelineEditor::fromRawValue(QString()));
  EXPECT_EQ(TimelineEditor(TimelineEditor::finalCut).displayName(), QStringLiteral("Final Cut"));
  EXPECT_EQ(TimelineEditor(TimelineEditor::resolve).displayName(), QStringLiteral("Resolve"));
  EXPECT_EQ(TimelineEditor(TimelineEditor::premiere).displayName(), QStringLiteral("Premiere"));
}

TEST(TimelineEditorChoice, StoredValueWinsOnlyWhenKnown) {
  const TimelineEditor fallback = TimelineEditor::finalCut;
  EXPECT_EQ(TimelineEditor::chosen(QStringLiteral("resolve"), fallback), TimelineEditor::resolve);
  EXPECT_EQ(TimelineEditor::chosen(QStringLiteral("none"), fallback), TimelineEditor::none);
  EXPECT_EQ(TimelineEditor::chosen(QStringLiteral("avid"), fallback), TimelineEditor::finalCut);
  EXPECT_EQ(TimelineEditor::chosen(QStringLiteral("RESOLVE"), fallback), TimelineEditor::finalCut);
  EXPECT_EQ(TimelineEditor::chosen(std::nullopt, fallback), TimelineEditor::finalCut);
}

class InstalledEditor : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
  QString make(const QString& relative) {
    const QString path = dir_.filePath(relative);
    QDir().mkpath(path);
    return path;
  }
  void desktopFile(const QString& folder, const QString& name, const QByteArray& content) {
    QFile f(QDir(folder).filePath(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
  }
  QTemporaryDir dir_;
};

TEST_F(InstalledEditor, NothingFoundGivesNone) {
  const QString apps = make("apps");
  desktopFile(apps, "org.kde.kdenlive.desktop", "[Desktop Entry]\nName=Kdenlive\nExec=kdenlive %F\n");
  desktopFile(apps, "resolver.desktop", "[Desktop Entry]\nName=Conflict Resolver\nExec=/usr/bin/resolver\n");
  EditorSearch search{{apps, dir_.filePath("missing")}, {dir_.filePath("opt/resolve")}};
  EXPECT_EQ(TimelineEditor::findInstalled(search), TimelineEditor::none);
}

TEST_F(InstalledEditor, FindsResolveByDesktopEntryOrInstallFolder) {
  struct Case {
    const char* file;
    QByteArray content;
  };
  const Case cases[] = {
      {"com.blackmagicdesign.resolve.desktop",
       "[Desktop Entry]\nVersion=1.0\nType=Application\nName=DaVinci Resolve\nExec=/opt/resolve/bin/resolve %u\n"},
      {"resolve-studio.desktop", "[Desktop Entry]\nName=Studio 18\nExec=\"/usr/local/bin/Resolve\" -nogui\n"},
      {"davinci.desktop", "[Desktop Entry]\nName=davinci resolve\n"},
  };
  for (const Case& c : cases) {
    QTemporaryDir root;
    const QString apps = QDir(root.path()).filePath("share/applications/blackmagic");
    QDir().mkpath(apps);
    desktopFile(apps, c.file, c.content);
    EditorSearch search{{QDir(root.path()).filePath("share/applications")}, {}};
    EXPECT_EQ(TimelineEditor::findInstalled(search), TimelineEditor::resolve) << c.file;
  }

  EditorSearch byFolder{{}, {make("opt/resolve")}};
  EXPECT_EQ(TimelineEditor::findInstalled(byFolder), TimelineEditor::resolve);
}

TEST_F(InstalledEditor, HiddenOrForeignSectionEntriesDoNotCount) {
  const QString apps = make("apps");
  desktopFile(apps, "hidden.desktop", "[Desktop Entry]\nName=DaVinci Resolve\nHidden=true\n");
  desktopFile(apps, "action.desktop",
              "[Desktop Entry]\nName=Editor\nExec=editor\n[Desktop Action open]\nName=DaVinci Resolve\n");
  EXPECT_EQ(TimelineEditor::findInstalled(EditorSearch{{apps}, {}}), TimelineEditor::none);
}

TEST(TimelineEditorDefault, IsWorkedOutOnceAndSticks) {
  const TimelineEditor first = TimelineEditor::installedDefault();
  EXPECT_EQ(first, TimelineEditor::findInstalled(EditorSearch::system()));
  EXPECT_TRUE(first == TimelineEditor::resolve || first == TimelineEditor::none);
  EXPECT_EQ(TimelineEditor::installedDefault(), first);
}

TEST(TimelineEditorDefault, CurrentReadsTheSettingAtEveryCall) {
  QTemporaryDir dir;
  testing::TestSettings settings(dir);
  Defaults& defaults = Defaults::standard();
  const TimelineEditor fallback = TimelineEditor::installedDefault();

  EXPECT_EQ(TimelineEditor::current(), fallback);  // nothing stored
  defaults.set("timelineEditor", "premiere");
  EXPECT_EQ(TimelineEditor::current(), TimelineEditor::premiere);
  defaults.set("timelineEditor", "none");
  EXPECT_EQ(TimelineEditor::current(), TimelineEditor::none);
  defaults.set("timelineEditor", "finalcut");  // not a raw value
  EXPECT_EQ(TimelineEditor::current(), fallback);
  defaults.set("timelineEditor", 2);  // not a string
  EXPECT_EQ(TimelineEditor::current(), fallback);
  defaults.remove("timelineEditor");
  EXPECT_EQ(TimelineEditor::current(), fallback);
}

}  // namespace
}  // namespace trovix
