// A recorder with its capture-area control on a real X server, the X11 screen
// backend installed, settings and state in a folder of the test's own.
#pragma once
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPoint>
#include <QTemporaryDir>
#include <QThread>
#include <functional>
#include <memory>

#include "Platform/capture/Platform.h"
#include "Platform/linux/LinuxPlatform.h"
#include "Platform/system/Defaults.h"
#include "ScreenRecorder/core/capture_area/CaptureAreaControl.h"
#include "ScreenRecorder/core/manager/RecorderTestSupport.h"
#include "support/ChildProcess.h"
#include "support/TestSettings.h"

namespace trovix::testing {

// Runs the event loop until `done` holds, for `ms` at the most; whether it
// holds then.
inline bool pumpUntil(const std::function<bool()>& done, int ms = 15000) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > ms) return done();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(2);
  }
  return true;
}

class RecorderOnX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs an X server (DISPLAY)";
    if (runTool("xdotool", {"version"}).exitCode != 0) GTEST_SKIP() << "needs xdotool";
    ASSERT_TRUE(home_.isValid());
    savedStateHome_ = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", home_.filePath("state").toUtf8());
    previous_ = Platform::install(LinuxPlatform::make(nullptr, {.screen = true, .audio = false, .cameras = false}));
    installed_ = true;
  }
  void TearDown() override {
    recorder_.reset();
    control_.reset();
    if (!installed_) return;
    pumpUntil([] { return false; }, 100);
    Platform::install(previous_);
    if (savedStateHome_.isEmpty()) qunsetenv("XDG_STATE_HOME");
    else qputenv("XDG_STATE_HOME", savedStateHome_);
  }

  // The recorder, once it has listed the displays; the guide's bar that the
  // first listing shows is put away.
  ScreenRecorderManager& makeRecorder() {
    // The window system's click source: XInput2 on this display.
    control_ = std::make_shared<CaptureAreaControl>();
    RecorderServices services;
    services.overlays = control_;
    services.monitoring = std::make_shared<RecordingMonitoring>(log_);
    services.routing = std::make_shared<RecordingRouting>(log_);
    services.shell = std::make_shared<RecordingShell>();
    recorder_ = std::make_unique<ScreenRecorderManager>(services);
    EXPECT_TRUE(pumpUntil([&] { return recorder_->effectiveDisplay().has_value(); })) << "no display listed";
    recorder_->setRegionGuideVisible(false);
    return *recorder_;
  }
  static void xdotool(const QStringList& args) {
    ASSERT_EQ(runTool("xdotool", args).exitCode, 0) << args.join(' ').toStdString();
  }
  static void clickAt(QPoint p, int button = 1) {
    xdotool({"mousemove", "--sync", QString::number(p.x()), QString::number(p.y())});
    xdotool({"click", QString::number(button)});
  }

  QTemporaryDir home_;
  TestSettings settings_{home_};
  QByteArray savedStateHome_;
  std::shared_ptr<PlatformBackends> previous_;
  bool installed_ = false;
  std::shared_ptr<CallLog> log_ = std::make_shared<CallLog>();
  std::shared_ptr<CaptureAreaControl> control_;
  std::unique_ptr<ScreenRecorderManager> recorder_;
};

}  // namespace trovix::testing
