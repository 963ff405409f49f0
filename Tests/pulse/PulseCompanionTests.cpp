#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "Platform/linux/pulse/PulseCompanion.h"
#include "ScreenRecorder/shell/CompanionRemoval.h"
#include "pulse/PulseTestSupport.h"

namespace trovix::testing {
namespace {

QString readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

void writeAll(const QString& path, const QString& text) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(text.toUtf8());
}

class PulseCompanionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TROVIX_REQUIRE_PULSE();
    std::string why;
    connection_ = PulseConnection::connect(&why);
    ASSERT_TRUE(connection_) << why;
    ASSERT_TRUE(home_.isValid());
  }
  // A companion of its own name, so that tests running beside this one keep
  // the real "TrovixAudioDevice".
  PulseCompanion companion(const std::string& name, const std::string& description = "Test Companion") {
    PulseCompanion::Spec spec;
    spec.sinkName = name;
    spec.description = description;
    return PulseCompanion(connection_, spec, home_.path().toStdString());
  }
  std::shared_ptr<PulseConnection> connection_;
  QTemporaryDir home_;
};

TEST_F(PulseCompanionTest, InstallWritesTheUserConfigurationAndLoadsAtOnceRemoveUndoesBoth) {
  auto c = companion("TrovixTestCompanion");
  if (c.serverIsPipeWire()) GTEST_SKIP() << "checks PulseAudio's default.pa; this server is PipeWire's";
  const QString path = QString::fromStdString(c.configPath());
  EXPECT_EQ(path, home_.path() + "/pulse/default.pa");
  const QString userLines = ".include /etc/pulse/default.pa\nload-module module-always-sink\n";
  writeAll(path, userLines);

  std::string error;
  ASSERT_FALSE(c.isInstalled());
  ASSERT_TRUE(c.install(&error)) << error;
  EXPECT_TRUE(c.isInstalled()) << "loaded at once";
  const auto snapshot = connection_->snapshot();  // the sink points into it
  const auto* sink = snapshot.sink("TrovixTestCompanion");
  ASSERT_TRUE(sink);
  EXPECT_EQ(sink->description, "Test Companion");
  EXPECT_EQ(sink->rate, 48000u);
  EXPECT_EQ(sink->channels, 2u);
  const QString installed = readAll(path);
  EXPECT_TRUE(installed.startsWith(userLines)) << installed.toStdString();
  EXPECT_EQ(installed.count("load-module module-null-sink sink_name=TrovixTestCompanion"), 1);

  ASSERT_TRUE(c.install(&error)) << error;
  EXPECT_EQ(readAll(path), installed) << "installing twice changes nothing";

  ASSERT_TRUE(c.remove(&error)) << error;
  EXPECT_FALSE(c.isInstalled());
  EXPECT_EQ(readAll(path), userLines) << "the user's own lines stay";
  ASSERT_TRUE(c.remove(&error)) << error;
}

TEST_F(PulseCompanionTest, AFileInstallCreatedIsRemovedWithIt) {
  auto c = companion("TrovixTestCompanion2");
  if (c.serverIsPipeWire()) GTEST_SKIP() << "checks PulseAudio's default.pa; this server is PipeWire's";
  const QString path = QString::fromStdString(c.configPath());
  std::string error;
  ASSERT_TRUE(c.install(&error)) << error;
  const QString text = readAll(path);
  EXPECT_TRUE(text.contains(".include /etc/pulse/default.pa")) << "the system's own configuration still loads";
  ASSERT_TRUE(c.remove(&error)) << error;
  EXPECT_FALSE(QFile::exists(path));
  EXPECT_FALSE(c.isInstalled());
}

// The removal's two steps on the real server: the configuration goes and the
// loaded sink is unloaded, each reported as done.
TEST_F(PulseCompanionTest, RemovalStepsUnloadTheSinkAndRemoveItsConfiguration) {
  PulseCompanion::Spec spec;
  spec.sinkName = "TrovixTestCompanion3";
  spec.description = "Test Companion";
  PulseCompanion c(connection_, spec, home_.path().toStdString());
  std::string error;
  ASSERT_TRUE(c.install(&error)) << error;
  ASSERT_TRUE(c.isInstalled());
  const QString path = QString::fromStdString(c.configPath());
  ASSERT_TRUE(QFile::exists(path));
  auto steps = CompanionRemoval::steps(
      PulseCompanionConfig(home_.path().toStdString()), [](std::string* why) { return PulseConnection::connect(why); },
      spec);
  for (auto& step : steps) EXPECT_EQ(step.run(), SelfRemoval::StepResult::done()) << step.name.toStdString();
  EXPECT_FALSE(QFile::exists(path));
  EXPECT_TRUE(waitUntil([&] { return !c.isInstalled(); })) << "unloaded from the running server";
}

TEST_F(PulseCompanionTest, NamesThatWouldChangeTheModuleLineAreRefused) {
  for (const auto& [name, description] : std::vector<std::pair<std::string, std::string>>{
           {"TrovixTestBad", "Evil' sink_name=Other"},
           {"Trovix Test Bad", "Fine"},
           {"TrovixTestBad", "two\nlines"},
           {"TrovixTestBad\"", "Fine"}}) {
    SCOPED_TRACE(name + " / " + description);
    auto c = companion(name, description);
    std::string error;
    EXPECT_FALSE(c.install(&error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(QFile::exists(QString::fromStdString(c.configPath())));
  }
  EXPECT_NE(PulseCompanion::missingText().find("TrovixAudioDevice"), std::string::npos);
}

}  // namespace
}  // namespace trovix::testing
