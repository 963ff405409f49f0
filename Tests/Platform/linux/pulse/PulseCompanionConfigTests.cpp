#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "Platform/linux/pulse/PulseCompanionConfig.h"

namespace trovix {
namespace {

QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeAll(const QString& path, const QByteArray& bytes) {
  ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  ASSERT_EQ(f.write(bytes), bytes.size());
}

const QByteArray kBegin = PulseCompanionConfig::kBlockBegin;
const QByteArray kEnd = PulseCompanionConfig::kBlockEnd;
const QByteArray kArgs = "sink_name=TrovixAudioDevice rate=48000";

class PulseCompanionConfigTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(home_.isValid()); }
  QTemporaryDir home_;
  PulseCompanionConfig config_{home_.path().toStdString()};
  QString defaultPa() const { return QString::fromStdString(config_.defaultPaPath()); }
  QString dropIn() const { return QString::fromStdString(config_.dropInPath()); }
};

TEST_F(PulseCompanionConfigTest, WhatInstallWritesRemoveTakesAwayAndNothingElse) {
  struct Case {
    const char* name;
    bool pipeWire;
    QByteArray before;  // default.pa before installing; empty: none
    QByteArray after;   // default.pa after removing; empty: none
  } cases[] = {
      {"a drop-in for PipeWire", true, {}, {}},
      {"a default.pa Trovix made", false, {}, {}},
      {"the user's own default.pa", false, ".include /etc/pulse/default.pa\nload-module module-always-sink\n",
       ".include /etc/pulse/default.pa\nload-module module-always-sink\n"},
      {"a default.pa Trovix made that the user added to", false, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QDir(home_.path()).removeRecursively();
    QDir().mkpath(home_.path());
    if (!c.before.isEmpty()) writeAll(defaultPa(), c.before);
    std::string error;
    ASSERT_TRUE(config_.write(c.pipeWire, kArgs.toStdString(), &error)) << error;
    const QString written = c.pipeWire ? dropIn() : defaultPa();
    EXPECT_TRUE(readAll(written).contains("load-module") && readAll(written).contains(kArgs));
    QByteArray expectedAfter = c.after;
    if (QByteArray(c.name).contains("added to")) {
      writeAll(defaultPa(), readAll(defaultPa()) + "load-module module-echo-cancel\n");
      expectedAfter = PulseCompanionConfig::kCreatedLine + QByteArray("\n") + PulseCompanionConfig::kSystemInclude +
                      "\nload-module module-echo-cancel\n";
    }
    ASSERT_TRUE(config_.remove(&error)) << error;
    EXPECT_FALSE(QFileInfo::exists(dropIn()));
    if (expectedAfter.isEmpty()) {
      EXPECT_FALSE(QFileInfo::exists(defaultPa())) << readAll(defaultPa()).toStdString();
    } else {
      EXPECT_EQ(readAll(defaultPa()), expectedAfter);
    }
    ASSERT_TRUE(config_.remove(&error)) << "nothing left to remove is no failure: " << error;
  }
}

TEST_F(PulseCompanionConfigTest, ABlockIsRemovedOnlyWhenBothItsMarkersAreThere) {
  struct Case {
    const char* name;
    QByteArray text;
    bool ok;
    QByteArray after;  // the file after removing
  } cases[] = {
      {"whole block between user lines", "a\n" + kBegin + "\nload-module x\n" + kEnd + "\nb\n", true, "a\nb\n"},
      {"end marker missing: the user's lines after it stay", "a\n" + kBegin + "\nload-module x\nmy own line\n", false,
       "a\n" + kBegin + "\nload-module x\nmy own line\n"},
      {"only an end marker", "a\n" + kEnd + "\nb\n", true, "a\n" + kEnd + "\nb\n"},
      {"a second block without its end", kBegin + "\nx\n" + kEnd + "\nmine\n" + kBegin + "\ny\n", false,
       kBegin + "\nx\n" + kEnd + "\nmine\n" + kBegin + "\ny\n"},
      {"two whole blocks", kBegin + "\nx\n" + kEnd + "\nmine\n" + kBegin + "\ny\n" + kEnd + "\n", true, "mine\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeAll(defaultPa(), c.text);
    std::string error;
    EXPECT_EQ(config_.remove(&error), c.ok) << error;
    EXPECT_EQ(readAll(defaultPa()), c.after);
    if (!c.ok) {
      EXPECT_NE(error.find(defaultPa().toStdString()), std::string::npos) << error;
      EXPECT_NE(error.find("left as it is"), std::string::npos) << error;
    }
  }
}

TEST_F(PulseCompanionConfigTest, TheDropInGoesEvenWhenDefaultPaMustStay) {
  std::string error;
  ASSERT_TRUE(config_.write(true, kArgs.toStdString(), &error)) << error;
  writeAll(defaultPa(), "mine\n" + kBegin + "\n");
  EXPECT_FALSE(config_.remove(&error));
  EXPECT_FALSE(QFileInfo::exists(dropIn()));
  EXPECT_EQ(readAll(defaultPa()), "mine\n" + kBegin + "\n");
}

}  // namespace
}  // namespace trovix
