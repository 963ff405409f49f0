#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include "ScreenRecorder/core/naming/SessionNames.h"
#include "ScreenRecorder/core/naming/TakeFileNames.h"

using namespace trovix;

namespace {

TEST(SessionName, GeneratedFromLocalDateAndTime) {
  const QDateTime at(QDate(2026, 3, 14), QTime(9, 15, 2), Qt::LocalTime);
  EXPECT_EQ(generateSessionName(at), "session_2026-03-14_091502");
  EXPECT_TRUE(generateSessionName().startsWith("session_"));
  EXPECT_EQ(generateSessionName().size(), QString("session_2026-03-14_091502").size());
}

struct SanitizeCase {
  QString typed;
  QString expected;  // empty: a generated name
};

class SanitizedSessionName : public ::testing::TestWithParam<SanitizeCase> {};

TEST_P(SanitizedSessionName, MakesTypedNamesFileSafe) {
  const auto& c = GetParam();
  const QString out = sanitizedSessionName(c.typed);
  if (c.expected.isEmpty()) {
    EXPECT_TRUE(out.startsWith("session_")) << out.toStdString();
  } else {
    EXPECT_EQ(out, c.expected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Names, SanitizedSessionName,
    ::testing::Values(SanitizeCase{"  ..hidden/name:1 ", "hidden-name-1"}, SanitizeCase{"...", ""},
                      SanitizeCase{"   ", ""}, SanitizeCase{"", ""}, SanitizeCase{"\n\tTake 1\n", "Take 1"},
                      SanitizeCase{"../x", "-x"}, SanitizeCase{"..", ""}, SanitizeCase{"a/../../b", "a-..-..-b"},
                      SanitizeCase{"a\nb\x01" "c", "a-b-c"}, SanitizeCase{QString("a") + QChar(0) + "b", "a-b"},
                      SanitizeCase{". .x", "x"}, SanitizeCase{"Interview: part 2", "Interview- part 2"}));

TEST(SanitizedSessionName, HostileNamesStayInsideTheOutputFolder) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString folder = QDir(dir.path()).canonicalPath();
  const QString longName(300, u'é');
  for (const QString& typed : {QString("../x"), QString("../../etc/passwd"), QString("/abs/path"), QString(".."),
                               QString("a\nb\rc\x7f"), longName, QString("x/") + QString(300, u'a')}) {
    const QString name = sanitizedSessionName(typed);
    EXPECT_LE(name.toUtf8().size(), kMaxSessionNameBytes);
    EXPECT_FALSE(name.contains(u'/'));
    EXPECT_FALSE(name.startsWith(u'.'));
    const QString video = QDir(folder).filePath(name + "_video.mov");
    for (const QString& file : {video, TakeFileNames::webcamURL(video, 12), TakeFileNames::trackURL(video, "mic")}) {
      EXPECT_EQ(QFileInfo(QDir::cleanPath(file)).path(), folder) << file.toStdString();
      EXPECT_LE(QFileInfo(file).fileName().toUtf8().size(), 255);
    }
  }
}

TEST(SanitizedSessionName, CutsLongNamesOnCharacterBoundaries) {
  const QString name = sanitizedSessionName(QString(300, u'é'));  // two bytes each
  EXPECT_EQ(name, QString(kMaxSessionNameBytes / 2, u'é'));
  const QString emoji = sanitizedSessionName(QString::fromUtf8("\xF0\x9F\x8E\xAC").repeated(80));  // four bytes each
  EXPECT_EQ(emoji, QString::fromUtf8("\xF0\x9F\x8E\xAC").repeated(kMaxSessionNameBytes / 4));
}

struct ElapsedCase {
  qint64 ms;
  const char* text;
};

class ElapsedString : public ::testing::TestWithParam<ElapsedCase> {};

TEST_P(ElapsedString, TruncatesToWholeSeconds) {
  const QDateTime from = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000);
  EXPECT_EQ(elapsedString(from, from.addMSecs(GetParam().ms)), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Times, ElapsedString,
                         ::testing::Values(ElapsedCase{-5000, "0:00"}, ElapsedCase{7999, "0:07"},
                                           ElapsedCase{754'000, "12:34"}, ElapsedCase{3'599'900, "59:59"},
                                           ElapsedCase{3'600'000, "1:00:00"}, ElapsedCase{3'725'000, "1:02:05"},
                                           ElapsedCase{360'000'000, "100:00:00"}));

struct TimecodeCase {
  double seconds;
  const char* text;
};

class TimecodeString : public ::testing::TestWithParam<TimecodeCase> {};

TEST_P(TimecodeString, RoundsHalfAwayFromZero) { EXPECT_EQ(timecodeString(GetParam().seconds), GetParam().text); }

INSTANTIATE_TEST_SUITE_P(Times, TimecodeString,
                         ::testing::Values(TimecodeCase{2.5, "0:03"}, TimecodeCase{-0.4, "0:00"},
                                           TimecodeCase{59.5, "1:00"}, TimecodeCase{3599.5, "1:00:00"},
                                           TimecodeCase{3599.4, "59:59"}, TimecodeCase{0.49, "0:00"},
                                           TimecodeCase{std::numeric_limits<double>::quiet_NaN(), "0:00"},
                                           TimecodeCase{std::numeric_limits<double>::infinity(), "0:00"}));

}  // namespace
