#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <atomic>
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

TEST_F(DefaultsTest, CorruptFileReadsAsEmptyAndIsReplacedByTheNextWrite) {
  writeRaw("{\"k\": 1, ");
  Log::setStderrEnabled(false);
  Defaults d(path);
  Log::setStderrEnabled(true);
  EXPECT_FALSE(d.contains("k"));
  d.set("k", 3);
  EXPECT_EQ(Defaults(path).integer("k"), 3);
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
  d.set("k", 5);
  Log::setStderrEnabled(true);
  EXPECT_FALSE(d.lastWriteSucceeded());
  EXPECT_EQ(d.integer("k"), 5);
  EXPECT_FALSE(Log::memoryMessages("Settings").empty());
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
