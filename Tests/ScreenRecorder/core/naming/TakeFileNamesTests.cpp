#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>

#include "ScreenRecorder/core/naming/OutputFolder.h"
#include "ScreenRecorder/core/naming/TakeFileNames.h"
#include "ScreenRecorder/core/naming/TakeFilePlan.h"

using namespace trovix;

namespace {

TEST(TakeFileNames, BaseNameDropsExtensionAndOneVideoSuffix) {
  EXPECT_EQ(TakeFileNames::baseName("/m/Take1.mov"), "Take1");
  EXPECT_EQ(TakeFileNames::baseName("/m/a_video_video.mov"), "a_video");
  EXPECT_EQ(TakeFileNames::baseName("/m/x_video"), "x");
  EXPECT_EQ(TakeFileNames::baseName("/m/session_2026-03-14_091502_video.mov"), "session_2026-03-14_091502");
  EXPECT_EQ(TakeFileNames::baseName("/m/v1.2_video.mov"), "v1.2");
}

TEST(TakeFileNames, DerivedFilesSitBesideTheVideo) {
  const QString video = "/out/Trovix/s1_video.mov";
  EXPECT_EQ(TakeFileNames::trackURL(video, "Vocal - Lead"), "/out/Trovix/s1_Vocal - Lead.wav");
  EXPECT_EQ(TakeFileNames::webcamURL(video), "/out/Trovix/s1_webcam.mov");
  EXPECT_EQ(TakeFileNames::webcamURL(video, 2), "/out/Trovix/s1_webcam-2.mov");
  EXPECT_EQ(TakeFileNames::webcamURL(video, 11), "/out/Trovix/s1_webcam-11.mov");
  EXPECT_EQ(TakeFileNames::webcamURL(video, 1), "/out/Trovix/s1_webcam.mov");
  EXPECT_EQ(TakeFileNames::webcamURL(video, -3), "/out/Trovix/s1_webcam.mov");
}

TEST(TakeFileNames, TrackNames) {
  EXPECT_EQ(TakeFileNames::micTrackName(""), "mic");
  EXPECT_EQ(TakeFileNames::micTrackName("   "), "input");
  EXPECT_EQ(TakeFileNames::micTrackName("/"), "-");
  EXPECT_EQ(TakeFileNames::micTrackName(" Vocal / Lead\n"), "Vocal - Lead");
  EXPECT_EQ(TakeFileNames::micTrackName("a:b"), "a:b");  // only "/" is replaced in track names
  EXPECT_EQ(TakeFileNames::dawTrackName(), "computer-audio");
  EXPECT_EQ(TakeFileNames::cleanedTrackName(""), "input");
  EXPECT_EQ(TakeFileNames::cleanedTrackName("USB/Audio"), "USB-Audio");
  EXPECT_EQ(TakeFileNames::extraInputTrackName("", "USB Audio", 1, 2), "USB Audio_ch2");
  EXPECT_EQ(TakeFileNames::extraInputTrackName("", "USB Audio", 9, 2), "USB Audio_ch2");
  EXPECT_EQ(TakeFileNames::extraInputTrackName("", "USB Audio", -1, 0), "USB Audio_ch1");
  EXPECT_EQ(TakeFileNames::extraInputTrackName("", "  ", 0, 4), "input_ch1");
  EXPECT_EQ(TakeFileNames::extraInputTrackName(" Guitar ", "USB Audio", 3, 8), "Guitar");
}

TEST(TakeFileNames, ExtraCameraNumbersFollowTheRowOrder) {
  const QUuid a = QUuid::createUuid(), b = QUuid::createUuid(), c = QUuid::createUuid(), gone = QUuid::createUuid();
  const QVector<QUuid> rows{a, b, c};
  EXPECT_EQ(TakeFileNames::extraCameraFileNumber(rows, a, 0), 2);
  EXPECT_EQ(TakeFileNames::extraCameraFileNumber(rows, c, 0), 4);  // b not running: c keeps its number
  EXPECT_EQ(TakeFileNames::extraCameraFileNumber(rows, gone, 1), 6);
}

TEST(TakeFilePlan, ReservesNamesCaseInsensitively) {
  TakeFilePlan plan;
  EXPECT_EQ(plan.reserveTrackName("Mic"), "Mic");
  EXPECT_EQ(plan.reserveTrackName("mic"), "mic-2");
  EXPECT_EQ(plan.reserveTrackName("MIC"), "MIC-3");
  TakeFilePlan second;
  EXPECT_EQ(second.reserveTrackName("mic"), "mic");
  EXPECT_EQ(second.reserveTrackName("mic"), "mic-2");
  EXPECT_EQ(second.reserveTrackName("mic-2"), "mic-2-2");
  EXPECT_EQ(second.reserveTrackName(QString::fromUtf8("ÄRGER")), QString::fromUtf8("ÄRGER"));
  EXPECT_EQ(second.reserveTrackName(QString::fromUtf8("ärger")), QString::fromUtf8("ärger-2"));
  EXPECT_TRUE(second.reservedTrackNames().contains("mic-2-2"));
  second.reset();
  EXPECT_EQ(second.reserveTrackName("mic"), "mic");
}

TEST(TakeFilePlan, ReportsExistingPlannedFilesInPlanOrder) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QDir d(dir.path());
  QFile(d.filePath("s_mic.wav")).open(QIODevice::WriteOnly);
  QFile(d.filePath("s_video.mov")).open(QIODevice::WriteOnly);
  QFile::link(d.filePath("nowhere"), d.filePath("s_webcam.mov"));  // dangling link
  TakeFilePlan plan;
  EXPECT_EQ(plan.planOutput(d.filePath("s_video.mov")), d.filePath("s_video.mov"));
  plan.planOutput(d.filePath("s_webcam.mov"));
  plan.planOutput(d.filePath("s_computer-audio.wav"));
  plan.planOutput(d.filePath("s_mic.wav"));
  EXPECT_EQ(plan.existingFiles(), (QStringList{"s_video.mov", "s_webcam.mov", "s_mic.wav"}));
  EXPECT_EQ(plan.plannedOutputURLs().size(), 4);
}

// Long session and track names: every file of the take gets a name the file
// system takes (at most 255 bytes, no character split), distinct from the
// others, and made for real in a folder.
TEST(TakeFilePlan, LongSessionAndTrackNamesGiveFilesThatCanBeMade) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  struct Case {
    const char* name;
    QString session;  // what precedes "_video.mov"
    QStringList tracks;
  };
  const QString e200 = QString(100, QChar(0xE9));  // "é": 200 bytes
  const QString emoji = QString::fromUtf8("\xF0\x9F\x8E\xB8");  // four bytes, two UTF-16 units
  const Case cases[] = {
      {"200-byte session, long tracks sharing a prefix",
       e200,
       {QString(120, 'a') + "1", QString(120, 'a') + "2", QString(120, 'A') + "3", "mic"}},
      {"ASCII session at the limit, a track of four-byte characters", QString(200, 's'),
       {QString(40, 't'), emoji.repeated(60), emoji.repeated(61)}},
      {"a video name longer than sessions get", QString(245, 'v'), {QString(100, 'x'), QString(100, 'x')}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString folder = dir.filePath(QString::number(&c - cases));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString video = folder + "/" + c.session + "_video.mov";
    TakeFilePlan plan;
    QStringList paths;
    for (const QString& t : c.tracks)
      paths << plan.planOutput(TakeFileNames::trackURL(video, plan.reserveTrackName(t, TakeFileNames::trackNameBytes(video))));
    paths << plan.planOutput(TakeFileNames::webcamURL(video)) << plan.planOutput(TakeFileNames::webcamURL(video, 12));
    QSet<QString> lower;
    for (const QString& p : paths) {
      const QString name = QFileInfo(p).fileName();
      EXPECT_LE(name.toUtf8().size(), 255) << name.toStdString();
      EXPECT_EQ(QString::fromUtf8(name.toUtf8()), name);  // no half character
      EXPECT_FALSE(name.contains(QChar::ReplacementCharacter));
      lower.insert(name.toLower());
      QFile f(p);
      EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::NewOnly)) << name.toStdString() << ": " << f.errorString().toStdString();
    }
    EXPECT_EQ(lower.size(), paths.size());
    EXPECT_EQ(plan.existingFiles().size(), paths.size());
  }
  // A name that fits is not cut.
  EXPECT_EQ(TakeFileNames::trackURL("/m/s_video.mov", QString(200, 'n')), "/m/s_" + QString(200, 'n') + ".wav");
  TakeFilePlan plan;
  EXPECT_EQ(plan.reserveTrackName(QString(60, 'n'), 50), QString(50, 'n'));
  EXPECT_EQ(plan.reserveTrackName(QString(60, 'n'), 50), QString(48, 'n') + "-2");
}

TEST(OutputFolder, DefaultIsVideosPlusTrovixAndStoredPathsAreVerbatim) {
  const QString def = OutputFolder::defaultOutputFolder();
  EXPECT_TRUE(def.endsWith("/Trovix"));
  EXPECT_EQ(OutputFolder::outputFolder(""), def);
  EXPECT_EQ(OutputFolder::outputFolder(" ~/x "), " ~/x ");
  QTemporaryDir dir;
  const QString stored = dir.path() + "/gone/again";
  EXPECT_EQ(OutputFolder::prepareOutputFolder(stored), stored);
  EXPECT_TRUE(QDir(stored).exists());
  EXPECT_EQ(OutputFolder::prepareOutputFolder(stored), stored);  // existing folder: no complaint
}

}  // namespace
