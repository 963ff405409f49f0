#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "Platform/system/Defaults.h"
#include "ScreenRecorder/shell/CompanionRemoval.h"
#include "ScreenRecorder/shell/SelfRemoval.h"

namespace trovix {
namespace {

using Result = SelfRemoval::StepResult;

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
  SelfRemoval::Plan plan(std::vector<Result> stepResults) {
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

bool touch(const QString& path) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write("x") == 1;
}

TEST(SelfRemoval, CancelLeavesEverythingAsItWas) {
  Journal j;
  j.confirmAnswer = false;
  EXPECT_EQ(SelfRemoval::run(j.plan({Result::done()}), j.dialogs()), SelfRemoval::Outcome::cancelled);
  EXPECT_EQ(j.events, QStringList{"confirm: Remove Trovix from this computer?"}) << "the relay keeps running";
}

TEST(SelfRemoval, SuccessRunsEveryStepThenSaysFarewellWithItsNotesThenQuits) {
  Journal j;
  auto plan = j.plan({Result::done(), Result::note("Nothing was loaded."), Result::done()});
  plan.packageRemovalCommand = "sudo apt remove trovix";
  EXPECT_EQ(SelfRemoval::run(plan, j.dialogs()), SelfRemoval::Outcome::removed);
  ASSERT_EQ(j.events.size(), 7);
  EXPECT_EQ(j.events.mid(1, 4), (QStringList{"stop relay", "step 1", "step 2", "step 3"}));
  EXPECT_EQ(j.events[5],
            "farewell: Trovix has been removed. / Your recordings are still where you left them.\n\n"
            "Nothing was loaded.\n\nTo remove the program itself, run this in a terminal:\nsudo apt remove trovix");
  EXPECT_EQ(j.events[6], "quit");
}

TEST(SelfRemoval, EachStepIsReportedAsItWent) {
  struct Case {
    const char* name;
    std::vector<Result> results;
    QString report;
  } cases[] = {
      {"every step failed",
       {Result::failed("couldn't unload the sink"), Result::failed("couldn't remove /x")},
       "report: Trovix could not be removed. / step 1: couldn't unload the sink\nstep 2: couldn't remove /x"},
      {"some steps were done",
       {Result::failed("couldn't unload the sink"), Result::done(), Result::note("A note."),
        Result::failed("couldn't remove /x")},
       "report: Trovix could only be partly removed. / step 1: couldn't unload the sink\nstep 4: couldn't remove "
       "/x\n\nRemoved all the same: step 2, step 3.\n\nA note."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Journal j;
    EXPECT_EQ(SelfRemoval::run(j.plan(c.results), j.dialogs()), SelfRemoval::Outcome::failed);
    const auto steps = int(c.results.size());
    ASSERT_EQ(j.events.size(), steps + 3) << "a failed step does not stop the others";
    EXPECT_EQ(j.events.last(), c.report);
    EXPECT_FALSE(j.events.contains("quit")) << "the program keeps running";
  }
}

// Only what Trovix made goes, by name; a folder only once it is empty.
class StandardStepsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(root_.isValid()); }
  QString at(const QString& relative) const { return root_.filePath(relative); }
  void runAll(const QString& settingsFile) {
    Defaults settings(settingsFile);
    settings.set("TrovixCopyID", "ABC");
    settings.flush();
    ASSERT_TRUE(QFileInfo::exists(settingsFile));
    auto steps = SelfRemoval::standardSteps(settings, at("cache/Trovix"), at("state/Trovix/crash-reports"));
    ASSERT_EQ(steps.size(), 3u);
    for (auto& s : steps) EXPECT_EQ(s.run(), Result::done()) << s.name.toStdString();
    settings.set("trovixWasRunning", false);  // as quitting does
    settings.flush();
    EXPECT_FALSE(QFileInfo::exists(settingsFile)) << "nothing writes the settings again";
    // Running again finds nothing to remove, which is no failure.
    for (auto& s : steps) EXPECT_EQ(s.run(), Result::done()) << s.name.toStdString();
  }
  QTemporaryDir root_;
};

TEST_F(StandardStepsTest, FoldersThatHoldOnlyWhatTrovixMadeGoWhole) {
  ASSERT_TRUE(touch(at("config/Trovix/settings.json.unreadable-20260101-120000")));
  ASSERT_TRUE(QDir().mkpath(at("cache/Trovix")));
  ASSERT_TRUE(touch(at("state/Trovix/crash-reports/Trovix-2026-01-01-120000.crash")));
  runAll(at("config/Trovix/settings.json"));
  for (const char* gone : {"config/Trovix", "cache/Trovix", "state/Trovix"})
    EXPECT_FALSE(QFileInfo::exists(at(gone))) << gone;
  for (const char* kept : {"config", "cache", "state"}) EXPECT_TRUE(QFileInfo::exists(at(kept))) << kept;
}

TEST_F(StandardStepsTest, WhatTrovixDidNotMakeStaysWithItsFolders) {
  // Settings under an unusual XDG_CONFIG_HOME: the recordings folder.
  ASSERT_TRUE(touch(at("Videos/Trovix/take_video.mov")));
  ASSERT_TRUE(QDir().mkpath(at("Videos/Trovix/session_1")));
  ASSERT_TRUE(touch(at("cache/Trovix/someone-elses")));
  ASSERT_TRUE(touch(at("state/Trovix/crash-reports/Trovix-2026-01-01-120000.crash")));
  ASSERT_TRUE(touch(at("state/Trovix/crash-reports/notes.txt")));
  ASSERT_TRUE(touch(at("state/Trovix/other-state")));
  // A link named like a report is removed, never followed.
  ASSERT_TRUE(QFile::link(at("Videos/Trovix/take_video.mov"), at("state/Trovix/crash-reports/Trovix-link.crash")));
  runAll(at("Videos/Trovix/settings.json"));
  for (const char* kept : {"Videos/Trovix/take_video.mov", "Videos/Trovix/session_1", "cache/Trovix/someone-elses",
                           "state/Trovix/crash-reports/notes.txt", "state/Trovix/other-state"})
    EXPECT_TRUE(QFileInfo::exists(at(kept))) << kept;
  for (const char* gone :
       {"state/Trovix/crash-reports/Trovix-2026-01-01-120000.crash", "state/Trovix/crash-reports/Trovix-link.crash"})
    EXPECT_FALSE(QFileInfo::exists(at(gone)) || QFileInfo(at(gone)).isSymLink()) << gone;
}

TEST_F(StandardStepsTest, AFolderNotNamedForTrovixStaysEvenWhenEmpty) {
  runAll(at("elsewhere/settings.json"));
  EXPECT_TRUE(QFileInfo(at("elsewhere")).isDir());
}

// Without a sound server the companion's configuration still goes, the user
// is told what could not be done, and the removal is complete.
TEST(CompanionRemovalSteps, WithoutASoundServerTheConfigurationStillGoes) {
  QTemporaryDir home;
  const PulseCompanionConfig config(home.path().toStdString());
  std::string error;
  ASSERT_TRUE(config.write(true, "sink_name=TrovixAudioDevice", &error)) << error;
  ASSERT_TRUE(config.write(false, "sink_name=TrovixAudioDevice", &error)) << error;
  int asked = 0;
  auto steps = CompanionRemoval::steps(config, [&](std::string* why) -> std::shared_ptr<PulseConnection> {
    ++asked;
    *why = "Connection refused";
    return nullptr;
  });
  Journal j;
  SelfRemoval::Plan plan;
  plan.steps = steps;
  plan.quit = [&] { j.events << "quit"; };
  EXPECT_EQ(SelfRemoval::run(plan, j.dialogs()), SelfRemoval::Outcome::removed);
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(config.dropInPath())));
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(config.defaultPaPath())));
  ASSERT_EQ(j.events.size(), 3);
  EXPECT_TRUE(j.events[1].contains(CompanionRemoval::noServerNote("Connection refused", true)))
      << j.events[1].toStdString();
  EXPECT_EQ(j.events[2], "quit");
}

TEST(CompanionRemovalSteps, AConfigurationLeftInPlaceIsReportedAndTheNoteSaysNoMore) {
  QTemporaryDir home;
  const PulseCompanionConfig config(home.path().toStdString());
  const QString defaultPa = QString::fromStdString(config.defaultPaPath());
  ASSERT_TRUE(touch(defaultPa));
  {
    QFile f(defaultPa);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(PulseCompanionConfig::kBlockBegin) + "\nload-module x\nmine\n");
  }
  auto steps = CompanionRemoval::steps(config, [](std::string*) { return nullptr; });
  ASSERT_EQ(steps.size(), 2u);
  const auto configuration = steps[0].run();
  EXPECT_EQ(configuration.kind, Result::Kind::failed);
  EXPECT_TRUE(configuration.text.contains("left as it is"));
  EXPECT_EQ(steps[1].run(), Result::note(CompanionRemoval::noServerNote({}, false)));
  EXPECT_FALSE(CompanionRemoval::noServerNote({}, false).contains("configuration is gone"));
}

TEST(SelfRemoval, APackagedCopyIsLeftToThePackageManager) {
  QTemporaryDir root;
  const QString exe = root.filePath("usr/bin/trovix");
  ASSERT_TRUE(touch(exe));
  ASSERT_TRUE(QDir().mkpath(root.filePath("info")));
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
