#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "ScreenRecorder/shell/SelfRemoval.h"

namespace trovix {
namespace {

// Every call of the removal, in order.
struct Journal {
  QStringList events;
  bool confirmAnswer = true;
  SelfRemoval::Dialogs dialogs() {
    SelfRemoval::Dialogs d;
    d.confirm = [this](const QString& m, const QString&) {
      events << "confirm: " + m;
      return confirmAnswer;
    };
    d.report = [this](const QString& m, const QString& info) { events << "report: " + m + " / " + info; };
    d.farewell = [this](const QString& m, const QString& info) { events << "farewell: " + m + " / " + info; };
    return d;
  }
  SelfRemoval::Plan plan(std::vector<std::optional<QString>> stepResults) {
    SelfRemoval::Plan p;
    p.stopRelay = [this] { events << "stop relay"; };
    p.quit = [this] { events << "quit"; };
    int i = 0;
    for (auto result : stepResults) {
      const QString name = QStringLiteral("step %1").arg(++i);
      p.steps.push_back({name, [this, name, result] {
                           events << name;
                           return result;
                         }});
    }
    return p;
  }
};

TEST(SelfRemoval, CancelLeavesEverythingAsItWas) {
  Journal j;
  j.confirmAnswer = false;
  EXPECT_EQ(SelfRemoval::run(j.plan({std::nullopt}), j.dialogs()), SelfRemoval::Outcome::cancelled);
  EXPECT_EQ(j.events, QStringList{"confirm: Remove Trovix from this computer?"}) << "the relay keeps running";
}

TEST(SelfRemoval, SuccessRunsEveryStepThenSaysFarewellThenQuits) {
  Journal j;
  auto plan = j.plan({std::nullopt, std::nullopt});
  plan.packageRemovalCommand = "sudo apt remove trovix";
  EXPECT_EQ(SelfRemoval::run(plan, j.dialogs()), SelfRemoval::Outcome::removed);
  ASSERT_EQ(j.events.size(), 6);
  EXPECT_EQ(j.events.mid(1, 3), (QStringList{"stop relay", "step 1", "step 2"}));
  EXPECT_TRUE(j.events[4].startsWith("farewell: Trovix has been removed. / Your recordings are still where you "
                                     "left them."));
  EXPECT_TRUE(j.events[4].endsWith("run this in a terminal:\nsudo apt remove trovix"));
  EXPECT_EQ(j.events[5], "quit");
}

TEST(SelfRemoval, EachFailingStepIsReportedAndNothingIsCalledRemoved) {
  Journal j;
  auto plan = j.plan({QString("couldn't unload the sink"), std::nullopt, QString("couldn't remove /x")});
  EXPECT_EQ(SelfRemoval::run(plan, j.dialogs()), SelfRemoval::Outcome::failed);
  EXPECT_EQ(j.events.mid(1, 4), (QStringList{"stop relay", "step 1", "step 2", "step 3"}))
      << "a failed step does not stop the others";
  ASSERT_EQ(j.events.size(), 6);
  EXPECT_EQ(j.events[5],
            "report: Trovix could not be removed. / step 1: couldn't unload the sink\nstep 3: couldn't remove /x");
  EXPECT_FALSE(j.events.contains("quit"));
}

TEST(SelfRemoval, StandardStepsRemoveOnlyOurFolders) {
  QTemporaryDir root;
  const QString config = root.filePath("config/Trovix");
  const QString cache = root.filePath("cache/Trovix");
  const QString crashes = root.filePath("state/Trovix/crash-reports");
  const QString recordings = root.filePath("Movies/take");
  for (const QString& d : {config, cache, crashes, recordings}) ASSERT_TRUE(QDir().mkpath(d));
  auto touch = [](const QString& p) {
    QFile f(p);
    return f.open(QIODevice::WriteOnly) && f.write("x") == 1;
  };
  ASSERT_TRUE(touch(config + "/settings.json"));
  ASSERT_TRUE(touch(cache + "/thumb"));
  ASSERT_TRUE(touch(crashes + "/Trovix-1.crash"));
  ASSERT_TRUE(touch(recordings + "/take_video.mov"));
  // A link inside a cache folder is removed, never followed.
  ASSERT_TRUE(QFile::link(recordings, cache + "/link-to-recordings"));

  int companion = 0;
  auto steps = SelfRemoval::standardSteps(config + "/settings.json", cache, crashes, [&]() -> std::optional<QString> {
    ++companion;
    return std::nullopt;
  });
  ASSERT_EQ(steps.size(), 4u);
  for (auto& s : steps) EXPECT_EQ(s.run(), std::nullopt) << s.name.toStdString();
  EXPECT_EQ(companion, 1);
  EXPECT_FALSE(QFileInfo::exists(config));
  EXPECT_FALSE(QFileInfo::exists(cache));
  EXPECT_FALSE(QFileInfo::exists(crashes));
  EXPECT_TRUE(QFileInfo::exists(recordings + "/take_video.mov"));
  // Running again finds nothing to remove, which is no failure.
  for (auto& s : steps) EXPECT_EQ(s.run(), std::nullopt);
}

TEST(SelfRemoval, APackagedCopyIsLeftToThePackageManager) {
  QTemporaryDir root;
  const QString exe = root.filePath("usr/bin/trovix");
  ASSERT_TRUE(QDir().mkpath(root.filePath("usr/bin")));
  ASSERT_TRUE(QDir().mkpath(root.filePath("info")));
  QFile(exe).open(QIODevice::WriteOnly);
  QFile list(root.filePath("info/trovix.list"));
  ASSERT_TRUE(list.open(QIODevice::WriteOnly));
  list.write(("/.\n/usr\n" + exe + "\n").toUtf8());
  list.close();
  EXPECT_EQ(SelfRemoval::packageRemovalCommand(exe, "trovix", root.filePath("info")),
            QString("sudo apt remove trovix"));
  EXPECT_EQ(SelfRemoval::packageRemovalCommand(root.filePath("elsewhere/trovix"), "trovix", root.filePath("info")),
            std::nullopt);
  EXPECT_EQ(SelfRemoval::packageRemovalCommand(exe, "other", root.filePath("info")), std::nullopt);
  EXPECT_TRUE(SelfRemoval::farewellInformative(std::nullopt).contains("not installed as a package"));
}

}  // namespace
}  // namespace trovix
