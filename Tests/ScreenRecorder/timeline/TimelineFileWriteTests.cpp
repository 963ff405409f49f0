#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstring>

#include "Platform/system/Log.h"
#include "RecordedFiles.h"
#include "ScreenRecorder/timeline/TimelineFile.h"
#include "XmlValidation.h"

namespace trovix {
namespace {

using timeline::testing::MovieSpec;

QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void collectSchemas(const QJsonValue& v, QSet<QString>& schemas, QStringList& targets) {
  if (v.isObject()) {
    const QJsonObject o = v.toObject();
    for (auto it = o.begin(); it != o.end(); ++it) {
      if (it.key() == QLatin1String("OTIO_SCHEMA")) schemas.insert(it.value().toString());
      if (it.key() == QLatin1String("target_url")) targets << it.value().toString();
      collectSchemas(it.value(), schemas, targets);
    }
  } else if (v.isArray()) {
    for (const QJsonValue& item : v.toArray()) collectSchemas(item, schemas, targets);
  }
}

QStringList captures(const QString& text, const QString& pattern) {
  QStringList found;
  const QRegularExpression re(pattern);
  for (auto it = re.globalMatch(text); it.hasNext();) found << it.next().captured(1);
  return found;
}

QString xmlUnescaped(QString s) {
  return s.replace("&quot;", "\"").replace("&lt;", "<").replace("&gt;", ">").replace("&amp;", "&");
}

// A percent-encoded path as the file system's name.
QString localPath(const QString& encoded) {
  return QFile::decodeName(QByteArray::fromPercentEncoding(encoded.toLatin1()));
}

struct WriteResult {
  std::optional<QString> path;
  std::optional<QString> error;
};

// Awaits the export the way the end of a take does, catching what it throws.
QCoro::Task<WriteResult> exportTimeline(TakeFiles files, TimelineEditor editor) {
  WriteResult result;
  try {
    // (Awaited in a statement of its own: GCC 12 mishandles co_await inside a
    // braced initialiser.)
    std::optional<QString> path = co_await TimelineFile::write(std::move(files), editor);
    result.path = std::move(path);
  } catch (const TimelineFileError& e) {
    result.error = e.localizedDescription();
  }
  co_return result;
}

std::optional<QString> writeAndWait(const TakeFiles& files, TimelineEditor editor) {
  const WriteResult r = QCoro::waitFor(exportTimeline(files, editor));
  EXPECT_FALSE(r.error) << r.error->toStdString();
  return r.path;
}

// A finished take on disk: the files our writers make for a screen with two
// reference tracks, a webcam with one, a mono microphone and stereo computer
// audio, reached through a symbolic link to the take's folder.
class WrittenTake : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    source_ = new QTemporaryDir;
    const QString real = QDir(source_->path()).filePath("real");
    QDir().mkpath(real);
    auto at = [&](const char* name) { return QDir(real).filePath(QLatin1String(name)); };
    ASSERT_TRUE(timeline::testing::writeMovie(at("demo_video.mov"), {160, 90, MediaTime(1, 30), 1.0, {1, 2}}));
    ASSERT_TRUE(timeline::testing::writeMovie(at("demo_webcam.mov"), {192, 108, MediaTime(1001, 30000), 1.0, {1}}));
    ASSERT_TRUE(timeline::testing::writeWav(at("demo_mic.wav"), 1, 1.0));
    ASSERT_TRUE(timeline::testing::writeWav(at("demo_computer-audio.wav"), 2, 1.0));
  }
  static void TearDownTestSuite() {
    delete source_;
    source_ = nullptr;
  }

  // The take's files copied under `take`'s name into a fresh folder that is
  // reached through a symbolic link.
  TakeFiles takeNamed(const QString& take) {
    const QString real = QDir(scratch_.path()).filePath("real take");
    QDir().mkpath(real);
    const QString linked = QDir(scratch_.path()).filePath("linked");
    QFile::link(real, linked);
    const QDir from(QDir(source_->path()).filePath("real"));
    TakeFiles files;
    files.take = take;
    files.folder = linked;
    auto copy = [&](const char* suffix) {
      const QString name = take + QLatin1String(suffix);
      EXPECT_TRUE(QFile::copy(from.filePath(QStringLiteral("demo") + QLatin1String(suffix)),
                              QDir(real).filePath(name)));
      return QDir(linked).filePath(name);
    };
    files.screen = copy("_video.mov");
    files.cameras = {copy("_webcam.mov")};
    files.sounds = {copy("_mic.wav"), copy("_computer-audio.wav")};
    files.cameraSound = files.sounds[0];
    files.markers = {0.5};
    realFolder_ = real;
    return files;
  }

  // Every file path a timeline names must exist, with no link left in it.
  void expectExistingResolved(const QStringList& paths, std::size_t count) {
    EXPECT_EQ(std::size_t(paths.size()), count);
    for (const QString& p : paths) {
      EXPECT_TRUE(QFileInfo::exists(p)) << p.toStdString();
      EXPECT_EQ(QFileInfo(p).canonicalFilePath(), p) << p.toStdString();
      EXPECT_TRUE(p.startsWith(QFileInfo(realFolder_).canonicalFilePath())) << p.toStdString();
    }
  }

  void checkAllEditors(const TakeFiles& files) {
    // An older timeline of the same name is replaced whole.
    for (const char* ext : {"otio", "fcpxml", "xml"}) {
      QFile old(QDir(files.folder).filePath(files.take + QLatin1Char('.') + QLatin1String(ext)));
      ASSERT_TRUE(old.open(QIODevice::WriteOnly));
      old.write(QByteArray(100000, 'x'));
    }

    Log::clearMemory();
    const auto otioPath = writeAndWait(files, TimelineEditor::resolve);
    ASSERT_TRUE(otioPath);
    EXPECT_EQ(*otioPath, QDir(files.folder).filePath(files.take + ".otio"));
    const auto messages = Log::memoryMessages("timeline");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], (QStringLiteral("wrote ") + files.take + ".otio: 4 files at 30.000000 fps").toStdString());

    const QByteArray otio = readAll(*otioPath);
    EXPECT_FALSE(otio.contains('x' + QByteArray(50, 'x')));
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(otio, &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    EXPECT_EQ(doc.object()["name"].toString(), files.take);
    QSet<QString> schemas;
    QStringList targets;
    collectSchemas(doc.object(), schemas, targets);
    EXPECT_EQ(schemas, (QSet<QString>{"Timeline.1", "Stack.1", "Track.1", "Clip.2", "ExternalReference.1",
                                      "TimeRange.1", "RationalTime.1", "Marker.2"}));
    // Two pictures, two sound files, three reference tracks.
    expectExistingResolved(targets, 7);
    EXPECT_EQ(doc.object()["tracks"].toObject()["children"].toArray().size(), 7);

    const auto fcpPath = writeAndWait(files, TimelineEditor::finalCut);
    ASSERT_TRUE(fcpPath);
    EXPECT_EQ(*fcpPath, QDir(files.folder).filePath(files.take + ".fcpxml"));
    EXPECT_EQ(timeline::testing::lintFile(*fcpPath, true).toStdString(), "");
    const QString fcp = QString::fromUtf8(readAll(*fcpPath));
    QStringList fcpFiles;
    for (const QString& src : captures(fcp, R"re(src="([^"]*)")re")) {
      EXPECT_TRUE(src.startsWith("file:///")) << src.toStdString();
      fcpFiles << localPath(xmlUnescaped(src).mid(int(strlen("file://"))));
    }
    expectExistingResolved(fcpFiles, 4);
    EXPECT_TRUE(fcp.contains("audioSources=\"2\" audioChannels=\"3\" audioRate=\"48000\""));

    const auto xmlPath = writeAndWait(files, TimelineEditor::premiere);
    ASSERT_TRUE(xmlPath);
    EXPECT_EQ(*xmlPath, QDir(files.folder).filePath(files.take + ".xml"));
    EXPECT_EQ(timeline::testing::lintFile(*xmlPath, false).toStdString(), "");
    const QString xml = QString::fromUtf8(readAll(*xmlPath));
    QStringList xmlFiles;
    for (const QString& url : captures(xml, "<pathurl>file://localhost([^<]*)</pathurl>")) {
      xmlFiles << localPath(xmlUnescaped(url));
    }
    expectExistingResolved(xmlFiles, 4);

    // Nothing else appeared in the folder.
    const QStringList entries = QDir(files.folder).entryList(QDir::Files, QDir::Name);
    EXPECT_EQ(entries.size(), 7) << entries.join(", ").toStdString();
  }

  static QTemporaryDir* source_;
  QTemporaryDir scratch_;
  QString realFolder_;
};

QTemporaryDir* WrittenTake::source_ = nullptr;

TEST_F(WrittenTake, WritesEveryEditorsFileBesideTheTake) { checkAllEditors(takeNamed("demo")); }

TEST_F(WrittenTake, NamesWithCharactersXmlCannotHoldStillGiveValidFiles) {
  const QString take = QStringLiteral("A&B \"<take>\" ") + QChar(0x01) + QChar(0x1B) + QStringLiteral("\u00E9") +
                       QChar(0xFFFF) + QStringLiteral(" #1%");
  checkAllEditors(takeNamed(take));
}

TEST_F(WrittenTake, NoEditorOrNothingToPlaceWritesNothing) {
  const TakeFiles files = takeNamed("demo");
  Log::clearMemory();
  EXPECT_FALSE(writeAndWait(files, TimelineEditor::none));

  // A file with nothing in it (a track that got no sample) is left out.
  TakeFiles empty = files;
  empty.screen.reset();
  empty.cameras.clear();
  QFile nothing(QDir(files.folder).filePath("demo_empty.wav"));
  ASSERT_TRUE(nothing.open(QIODevice::WriteOnly));
  nothing.close();
  empty.sounds = {nothing.fileName()};
  EXPECT_FALSE(writeAndWait(empty, TimelineEditor::resolve));
  EXPECT_FALSE(QFileInfo::exists(QDir(files.folder).filePath("demo.otio")));
  EXPECT_TRUE(Log::memoryMessages("timeline").empty());
}

// A file of the take that is gone (its folder removed, or replaced by a file)
// is said, by name: no timeline leaves it out as if the take were whole.
TEST_F(WrittenTake, AMissingFileIsNamedAndNoTimelineWritten) {
  const TakeFiles files = takeNamed("demo");
  struct Case {
    const char* name;
    std::function<void(TakeFiles&)> change;
    QString missing;
  };
  const std::vector<Case> cases = {
      {"a screen file that is gone", [&](TakeFiles& f) { f.screen = QDir(f.folder).filePath("demo_gone.mov"); },
       "demo_gone.mov"},
      {"a sound that is a folder now",
       [&](TakeFiles& f) {
         QDir(f.folder).mkdir("demo_folder.wav");
         f.sounds.push_back(QDir(f.folder).filePath("demo_folder.wav"));
       },
       "demo_folder.wav"},
      {"a camera under a file that replaced its folder",
       [&](TakeFiles& f) { f.cameras = {QDir(f.folder).filePath("demo_video.mov/demo_webcam.mov")}; },
       "demo_webcam.mov"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TakeFiles changed = files;
    c.change(changed);
    const WriteResult r = QCoro::waitFor(exportTimeline(changed, TimelineEditor::resolve));
    EXPECT_FALSE(r.path);
    ASSERT_TRUE(r.error);
    EXPECT_TRUE(r.error->contains(QString::fromUtf8("\u201C") + c.missing + QString::fromUtf8("\u201D is missing")))
        << r.error->toStdString();
    EXPECT_FALSE(QFileInfo::exists(QDir(files.folder).filePath("demo.otio")));
  }
}

TEST_F(WrittenTake, OnlySoundsStillGiveATimelineAt30) {
  TakeFiles files = takeNamed("demo");
  files.screen.reset();
  files.cameras.clear();
  Log::clearMemory();
  const auto path = writeAndWait(files, TimelineEditor::finalCut);
  ASSERT_TRUE(path);
  EXPECT_EQ(timeline::testing::lintFile(*path, true).toStdString(), "");
  EXPECT_TRUE(QString::fromUtf8(readAll(*path)).contains("<gap name=\"Gap\""));
  ASSERT_EQ(Log::memoryMessages("timeline").size(), 1u);
  EXPECT_EQ(Log::memoryMessages("timeline")[0], "wrote demo.fcpxml: 2 files at 30.000000 fps");
}

TEST_F(WrittenTake, StoringFailureIsThrownAndLeavesNoFile) {
  TakeFiles files = takeNamed("demo");
  files.folder = QDir(scratch_.path()).filePath("no such folder");
  Log::clearMemory();
  const WriteResult r = QCoro::waitFor(exportTimeline(files, TimelineEditor::premiere));
  EXPECT_FALSE(r.path);
  ASSERT_TRUE(r.error);
  EXPECT_TRUE(r.error->contains(QStringLiteral("no such folder/demo.xml"))) << r.error->toStdString();
  EXPECT_FALSE(QFileInfo::exists(files.folder));
  EXPECT_TRUE(Log::memoryMessages("timeline").empty());
}

}  // namespace
}  // namespace trovix
