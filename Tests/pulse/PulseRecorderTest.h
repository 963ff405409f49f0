#pragma once
// A recorder on the real sound server: the test's own settings and state
// folders, the "linux" platform installed for the test's time, and the
// recorder with recording stand-ins for the services around it.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <memory>
#include <optional>
#include <string>

#include "Platform/linux/LinuxPlatform.h"
#include "ScreenRecorder/core/manager/RecorderTestSupport.h"
#include "ScreenRecorder/core/take/TakeTestSupport.h"
#include "pulse/PulseTestSupport.h"
#include "support/TestSettings.h"

namespace trovix::testing {

class PulseRecorderTest : public ::testing::Test {
 protected:
  // Skips without a sound server. Subclasses call it first.
  void SetUp() override {
    TROVIX_REQUIRE_PULSE();
    ASSERT_TRUE(home_.isValid());
    stateHome_.emplace("XDG_STATE_HOME", home_.filePath("state").toUtf8());
  }
  void TearDown() override {
    recorder_.reset();
    QCoreApplication::processEvents();
    if (installed_) Platform::install(previous_);
    installed_ = false;
    stateHome_.reset();
  }

  // Installs the platform; its report must name the sound server.
  void installPlatform(std::optional<LinuxPlatform::Parts> parts = std::nullopt) {
    std::string report;
    previous_ = Platform::install(parts ? LinuxPlatform::make(&report, *parts) : LinuxPlatform::make(&report));
    installed_ = true;
    ASSERT_NE(report.find("audio: PulseAudio"), std::string::npos) << report;
  }

  ScreenRecorderManager& makeRecorder(std::shared_ptr<MonitoringService> monitoring = nullptr) {
    RecorderServices services;
    services.overlays = std::make_shared<RecordingOverlays>(log_);
    if (monitoring) services.monitoring = std::move(monitoring);
    services.routing = std::make_shared<RecordingRouting>(log_);
    services.shell = std::make_shared<RecordingShell>();
    recorder_ = std::make_unique<ScreenRecorderManager>(services);
    waitUntil([] { return false; }, 300);  // start-up tasks
    return *recorder_;
  }

  QTemporaryDir home_;
  TestSettings settings_{home_};
  std::shared_ptr<CallLog> log_ = std::make_shared<CallLog>();
  std::unique_ptr<ScreenRecorderManager> recorder_;

 private:
  std::optional<ScopedEnv> stateHome_;
  std::shared_ptr<PlatformBackends> previous_;
  bool installed_ = false;
};

}  // namespace trovix::testing
