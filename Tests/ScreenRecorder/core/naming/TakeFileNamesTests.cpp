#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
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
