#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "Platform/system/Defaults.h"
#include "Platform/system/Log.h"

namespace trovix {
namespace {

class DefaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    path = dir.filePath("Trovix/settings.json");
  }
  void writeRaw(const QByteArray& json) {
    QDir().mkpath(dir.filePath("Trovix"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(json);
  }
  QTemporaryDir dir;
  QString path;
};

TEST_F(DefaultsTest, TypedValuesSurviveARestart) {
  {
    Defaults d(path);
    d.set("screenFrameRate", 60);
    d.set("bigInteger", int64_t(9'007'199'254'740'993));  // 2^53 + 1: not exact as a double
    d.set("micGain", 1.5);
    d.set("includeCursor", true);
    d.set("outputFolder", QString::fromUtf8("/home/ü/Movies"));
    d.set("deviceOrder", QStringList{"a", "b"});
    d.set("channelNames", QMap<QString, QString>{{"1", "Left"}, {"2", "Right"}});
    d.set("gains", QJsonValue(QJsonArray{0.5, 1, 2.25}));
    EXPECT_TRUE(d.lastWriteSucceeded());
  }
  Defaults d(path);
  EXPECT_EQ(d.integer("screenFrameRate"), 60);
  EXPECT_EQ(d.integer("bigInteger"), int64_t(9'007'199'254'740'993));
  EXPECT_EQ(d.number("micGain"), 1.5);
  EXPECT_EQ(d.boolean("includeCursor"), true);
  EXPECT_EQ(d.string("outputFolder"), QString::fromUtf8("/home/ü/Movies"));
  EXPECT_EQ(d.stringArray("deviceOrder"), (QStringList{"a", "b"}));
  auto map = d.stringMap("channelNames");
  ASSERT_TRUE(map);
  EXPECT_EQ(map->value("1"), "Left");
  EXPECT_EQ(map->value("2"), "Right");
  EXPECT_EQ(d.numberArray("gains"), (QList<double>{0.5, 1, 2.25}));
  EXPECT_FALSE(d.contains("missing"));
  EXPECT_TRUE(d.value("missing").isUndefined());
}

// Each stored JSON value is read with every typed getter: only the getters of
// its own type see it.
TEST_F(DefaultsTest, WrongTypedValuesReadAsAbsent) {
  writeRaw(R"({
    "int": 30, "integralDouble": 30.0, "fraction": 29.97, "huge": 1e300,
    "string": "30", "bool": true, "null": null,
    "strings": ["a", "b"], "mixed": ["a", 1], "numbers": [1, 2.5], "empty": [],
    "map": {"k": "v"}, "mixedMap": {"k": 1}
  })");
  Defaults d(path);
  struct Row {
    const char* key;
    bool integer, number, boolean, string, stringArray, numberArray, stringMap;
  };
  const Row rows[] = {
      {"int", true, true, false, false, false, false, false},
      {"integralDouble", true, true, false, false, false, false, false},
      {"fraction", false, true, false, false, false, false, false},
      {"huge", false, true, false, false, false, false, false},
      {"string", false, false, false, true, false, false, false},
      {"bool", false, false, true, false, false, false, false},
      {"null", false, false, false, false, false, false, false},
      {"strings", false, false, false, false, true, false, false},
      {"mixed", false, false, false, false, false, false, false},
      {"numbers", false, false, false, false, false, true, false},
      {"empty", false, false, false, false, true, true, false},
      {"map", false, false, false, false, false, false, true},
      {"mixedMap", false, false, false, false, false, false, false},
      {"absent", false, false, false, false, false, false, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.key);
    EXPECT_EQ(d.integer(r.key).has_value(), r.integer);
    EXPECT_EQ(d.number(r.key).has_value(), r.number);
    EXPECT_EQ(d.boolean(r.key).has_value(), r.boolean);
    EXPECT_EQ(d.string(r.key).has_value(), r.string);
    EXPECT_EQ(d.stringArray(r.key).has_value(), r.stringArray);
    EXPECT_EQ(d.numberArray(r.key).has_value(), r.numberArray);
    EXPECT_EQ(d.stringMap(r.key).has_value(), r.stringMap);
  }
  EXPECT_EQ(d.integer("integralDouble"), 30);
  EXPECT_TRUE(d.array("mixed").has_value());  // untyped access still sees it
  EXPECT_TRUE(d.object("mixedMap").has_value());
}

TEST_F(DefaultsTest, RemoveAndReload) {
  Defaults a(path);
  a.set("k", 1);
  a.set("gone", "x");
  a.remove("gone");
  Defaults b(path);
  EXPECT_EQ(b.integer("k"), 1);
  EXPECT_FALSE(b.contains("gone"));
  a.set("k", 2);
  EXPECT_EQ(b.integer("k"), 1);  // b holds what it read
  b.reload();
  EXPECT_EQ(b.integer("k"), 2);
}

// Once the file is removed, no later change (quitting writes one) and no
// write still pending brings it back; the values stay usable in memory.
TEST_F(DefaultsTest, ARemovedFileStaysRemovedForTheRestOfTheRun) {
  Defaults d(path);
  d.set("TrovixCopyID", "A-B");
  for (int i = 0; i < 100; ++i) d.set("burst", i);  // writes still queued
  QString error;
  ASSERT_TRUE(d.removeFileAndStopWriting(&error)) << error.toStdString();
  EXPECT_FALSE(QFileInfo::exists(path));
  d.set("trovixWasRunning", false);
  d.remove("burst");
  d.flush();
  EXPECT_FALSE(QFileInfo::exists(path));
  EXPECT_EQ(d.boolean("trovixWasRunning"), false);
  EXPECT_EQ(d.string("TrovixCopyID"), QString("A-B"));
  EXPECT_TRUE(d.removeFileAndStopWriting(&error)) << "no file is no failure";

  // The standard store pointed at a new file writes again.
  Defaults::useFile(path);
  Defaults::standard().set("k", 1);
  ASSERT_TRUE(Defaults::standard().removeFileAndStopWriting());
  Defaults::standard().set("k", 2);
  Defaults::standard().flush();
  EXPECT_FALSE(QFileInfo::exists(path));
  Defaults::useFile(path);
  Defaults::standard().set("k", 3);
  Defaults::standard().flush();
  EXPECT_TRUE(QFileInfo::exists(path));
}

// Files that give no settings: each reads as empty, and the first change keeps
// the old file, byte for byte, beside the new one before replacing it.
TEST_F(DefaultsTest, UnreadableFileIsKeptAsideBeforeTheNextWrite) {
  struct Case {
    const char* name;
    QByteArray head;     // the file's first bytes
    qint64 size;         // the file's size (sparse beyond the head)
  };
  const Case cases[] = {
      {"truncated", "{\"screenFrameRate\": 60, \"micGainDB\": ", 0},
      {"not an object", "[1, 2, 3]", 0},
      {"binary", QByteArray("\x00\xff\xfe{", 4), 0},
      // Hundreds of megabytes: refused by its size, never read whole.
      {"huge", "{\"screenFrameRate\": 60, \"padding\": \"", 300LL * 1024 * 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QDir(dir.filePath("Trovix")).removeRecursively();
    writeRaw(c.head);
    if (c.size > 0) {
      ASSERT_TRUE(QFile::resize(path, c.size));
    }
    const qint64 originalSize = QFileInfo(path).size();
    Log::setStderrEnabled(false);
    Log::clearMemory();
    {
      Defaults d(path);
      EXPECT_FALSE(d.contains("screenFrameRate"));
      EXPECT_TRUE(d.value("screenFrameRate").isUndefined());
      d.set("k", 3);
      d.set("j", 4);
      EXPECT_TRUE(d.lastWriteSucceeded());
    }
    Log::setStderrEnabled(true);
    Defaults reread(path);
    EXPECT_EQ(reread.integer("k"), 3);
    EXPECT_EQ(reread.integer("j"), 4);
    const QStringList aside =
        QDir(dir.filePath("Trovix")).entryList({"settings.json.unreadable-*"}, QDir::Files | QDir::Hidden);
    ASSERT_EQ(aside.size(), 1) << aside.join(", ").toStdString();
    EXPECT_TRUE(QRegularExpression("^settings\\.json\\.unreadable-\\d{8}-\\d{6}$").match(aside[0]).hasMatch())
        << aside[0].toStdString();
    QFile kept(dir.filePath("Trovix/" + aside[0]));
    EXPECT_EQ(kept.size(), originalSize);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.read(c.head.size()), c.head);
    bool logged = false;
    for (const auto& m : Log::memoryMessages("Settings"))
      logged = logged || QString::fromStdString(m).contains(aside[0]);
    EXPECT_TRUE(logged);
  }
}

// A second unreadable file (after a restart) is kept under another name: no
// earlier copy is overwritten.
TEST_F(DefaultsTest, EverySetAsideFileIsKept) {
  Log::setStderrEnabled(false);
  for (const char* bytes : {"{first", "{second"}) {
    writeRaw(bytes);
    Defaults d(path);
    d.set("k", 1);
    d.flush();
  }
  Log::setStderrEnabled(true);
  QStringList contents;
  for (const QString& name :
       QDir(dir.filePath("Trovix")).entryList({"settings.json.unreadable-*"}, QDir::Files | QDir::Hidden)) {
    QFile f(dir.filePath("Trovix/" + name));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    contents << QString::fromUtf8(f.readAll());
  }
  contents.sort();
  EXPECT_EQ(contents, (QStringList{"{first", "{second"}));
}

// Moving an unreadable file aside is told once, with the name it was kept
// under: to a handler set before the move as it happens, to one set after it
// at once. A readable file or a later write tells nothing.
TEST_F(DefaultsTest, AResetIsToldOnceWithWhereTheOldFileWasKept) {
  struct Case {
    const char* name;
    QByteArray contents;  // empty: a readable file
    bool handlerFirst;
  };
  const Case cases[] = {
      {"handler set before the first write", "{not json", true},
      {"handler set after the first write", "{not json", false},
      {"a readable file", R"({"k": 1})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QDir(dir.filePath("Trovix")).removeRecursively();
    writeRaw(c.contents);
    const bool unreadable = !c.contents.startsWith("{\"");
    std::mutex m;
    QStringList told;
    auto handler = [&](const QString& keptAs) {
      std::lock_guard lock(m);
      told << keptAs;
    };
    Log::setStderrEnabled(false);
    {
      Defaults d(path);
      if (c.handlerFirst) d.setResetHandler(handler);
      d.set("k", 2);
      d.flush();
      if (!c.handlerFirst) d.setResetHandler(handler);
      d.set("k", 3);
      d.flush();
      d.setResetHandler({});
    }
    Log::setStderrEnabled(true);
    const QStringList aside =
        QDir(dir.filePath("Trovix")).entryList({"settings.json.unreadable-*"}, QDir::Files | QDir::Hidden);
    std::lock_guard lock(m);
    if (!unreadable) {
      EXPECT_TRUE(told.isEmpty()) << told.join(", ").toStdString();
      EXPECT_TRUE(aside.isEmpty());
      continue;
    }
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(told, QStringList{dir.filePath("Trovix/" + aside[0])});
  }
}

// A reader that opens the file at any moment sees a whole JSON object: the old
// one or the new one, never a truncated one. No temporary files stay behind.
TEST_F(DefaultsTest, WritesAreAtomic) {
  Defaults d(path);
  d.set("blob", QString(20000, 'x'));
  std::atomic<bool> stop{false};
  std::atomic<int> reads{0}, broken{0};
  std::thread reader([&] {
    while (!stop) {
      QFile f(path);
      if (!f.open(QIODevice::ReadOnly)) continue;
      const QByteArray bytes = f.readAll();
      QJsonParseError err{};
      const QJsonDocument doc = QJsonDocument::fromJson(bytes, &err);
      if (err.error != QJsonParseError::NoError || !doc.object().contains("blob")) ++broken;
      ++reads;
    }
  });
  for (int i = 0; i < 200; ++i) d.set("blob", QString(20000 + i * 37, QChar('a' + i % 26)));
  while (reads.load() < 20) std::this_thread::yield();
  stop = true;
  reader.join();
  d.flush();
  EXPECT_EQ(broken.load(), 0);
  EXPECT_EQ(QDir(dir.filePath("Trovix")).entryList(QDir::Files | QDir::Hidden), QStringList{"settings.json"});
}

TEST_F(DefaultsTest, UnwritableLocationIsReportedAndKeepsValuesInMemory) {
  // A regular file where the folder should be: no folder can be made there,
  // whoever runs the test.
  QFile blocker(dir.filePath("blocker"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  Log::setStderrEnabled(false);
  Log::clearMemory();
  Defaults d(dir.filePath("blocker/Trovix/settings.json"));
  std::mutex m;
  QStringList told;
  d.setWriteFailureHandler([&](const QString& message) {
    std::lock_guard lock(m);
    told << message;
  });
  d.set("k", 5);
  EXPECT_FALSE(d.lastWriteSucceeded());
  d.set("k", 6);
  d.set("j", 7);
  EXPECT_FALSE(d.lastWriteSucceeded());
  Log::setStderrEnabled(true);
  EXPECT_EQ(d.integer("k"), 6);
  EXPECT_EQ(d.integer("j"), 7);
  EXPECT_FALSE(Log::memoryMessages("Settings").empty());
  // The user is told once, however many changes fail after the first.
  std::lock_guard lock(m);
  ASSERT_EQ(told.size(), 1);
  EXPECT_TRUE(told[0].contains(dir.filePath("blocker/Trovix"))) << told[0].toStdString();
  EXPECT_TRUE(told[0].contains("lost")) << told[0].toStdString();
}

// A folder the user can't write to (tested only when permissions apply to the
// test, i.e. not as root).
TEST_F(DefaultsTest, ReadOnlyFolderIsToldOnce) {
  const QString folder = dir.filePath("Trovix");
  writeRaw(R"({"k": 1})");
  ASSERT_TRUE(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
  struct Restore {
    QString folder;
    ~Restore() { QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner); }
  } restore{folder};
  if (QFileInfo(folder).isWritable() && ::geteuid() == 0) GTEST_SKIP() << "running as root: permissions don't apply";
  Log::setStderrEnabled(false);
  Defaults d(path);
  int told = 0;
  d.setWriteFailureHandler([&](const QString&) { ++told; });
  d.set("k", 2);
  d.set("k", 3);
  EXPECT_FALSE(d.lastWriteSucceeded());
  Log::setStderrEnabled(true);
  EXPECT_EQ(told, 1);
  EXPECT_EQ(d.integer("k"), 3);
  EXPECT_EQ(Defaults(path).integer("k"), 1);  // the file on disk is untouched
}

// Several threads change and read one store at once: every change reaches the
// file, none is lost to another thread's write.
TEST_F(DefaultsTest, ConcurrentChangesAllReachTheFile) {
  Defaults d(path);
  constexpr int kThreads = 4, kKeys = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&d, t] {
      for (int k = 0; k < kKeys; ++k) {
        const QString key = QString("t%1k%2").arg(t).arg(k);
        d.set(key, int64_t(t * 1000 + k));
        EXPECT_EQ(d.integer(key), t * 1000 + k);
      }
    });
  for (auto& t : threads) t.join();
  Defaults reread(path);
  for (int t = 0; t < kThreads; ++t)
    for (int k = 0; k < kKeys; ++k) EXPECT_EQ(reread.integer(QString("t%1k%2").arg(t).arg(k)), t * 1000 + k);
}

TEST_F(DefaultsTest, StandardStoreFollowsUseFile) {
  Defaults::useFile(path);
  Defaults::standard().set("viaStandard", true);
  EXPECT_EQ(Defaults::standard().path(), path);
  EXPECT_EQ(Defaults(path).boolean("viaStandard"), true);
}

}  // namespace
}  // namespace trovix
