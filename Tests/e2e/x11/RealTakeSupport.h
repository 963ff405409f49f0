// What the whole takes on real servers share: a movie's frame times and
// brightness, running Qt's events for a while or until something holds, and
// putting the Linux platform in place for one test with its settings and state
// in a folder of its own.
#pragma once
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/capture/Platform.h"
#include "Platform/linux/LinuxPlatform.h"
#include "Platform/system/Defaults.h"
#include "support/ChildProcess.h"
#include "support/TestSettings.h"

namespace trovix::testing {

// Presentation times of the video frames and the mean luma of each frame's
// central quarter, in presentation order.
struct MovieFrames {
  std::vector<double> times;
  std::vector<double> luma;
};

inline MovieFrames readFrames(const QString& path) {
  MovieFrames m;
  auto times = toolOutput("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "frame=pts_time",
                                   "-print_format", "json", path});
  if (times)
    for (const auto& f : QJsonDocument::fromJson(*times).object()["frames"].toArray())
      m.times.push_back(f.toObject()["pts_time"].toString().toDouble());
  std::sort(m.times.begin(), m.times.end());
  auto pixels = toolOutput("ffmpeg", {"-v", "error", "-i", path, "-map", "0:v:0", "-vsync", "passthrough", "-vf",
                                   "crop=iw/2:ih/2,scale=32:18,format=gray", "-f", "rawvideo", "-"});
  const int frame = 32 * 18;
  if (pixels)
    for (qsizetype at = 0; at + frame <= pixels->size(); at += frame) {
      double sum = 0;
      for (int i = 0; i < frame; ++i) sum += uint8_t(pixels->at(at + i));
      m.luma.push_back(sum / frame);
    }
  return m;
}

// Runs Qt's events for about `ms` of real time.
inline void pump(int ms) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(2);
  }
}

// Runs Qt's events until `done` holds; false after `ms` without it.
inline bool pumpUntil(const std::function<bool()>& done, int ms = 60000) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(2);
  }
  return true;
}

// The Linux platform with the real parts asked for, settings and state in a
// temporary folder; everything put back as it was when it goes.
class LinuxTakeSetting {
 public:
  LinuxTakeSetting() {
    savedStateHome_ = qgetenv("XDG_STATE_HOME");
    savedPlatform_ = qgetenv("TROVIX_PLATFORM");
  }
  ~LinuxTakeSetting() { restore(); }
  LinuxTakeSetting(const LinuxTakeSetting&) = delete;
  LinuxTakeSetting& operator=(const LinuxTakeSetting&) = delete;

  // False when the temporary folder could not be made.
  bool install(LinuxPlatform::Parts parts, std::string* report = nullptr) {
    if (!home_.isValid()) return false;
    settings_.emplace(home_);
    qputenv("XDG_STATE_HOME", home_.filePath("state").toUtf8());
    qputenv("TROVIX_PLATFORM", "linux");
    previous_ = Platform::install(LinuxPlatform::make(report, parts));
    installed_ = true;
    return true;
  }
  // Puts the platform and the environment back; the folder stays until the
  // setting goes.
  void restore() {
    if (!installed_) return;
    Platform::install(previous_);
    previous_.reset();
    installed_ = false;
    qputenv("TROVIX_PLATFORM", savedPlatform_);
    if (savedStateHome_.isEmpty())
      qunsetenv("XDG_STATE_HOME");
    else
      qputenv("XDG_STATE_HOME", savedStateHome_);
  }
  QString filePath(const QString& name) const { return home_.filePath(name); }
  QString path() const { return home_.path(); }

 private:
  QTemporaryDir home_;
  std::optional<TestSettings> settings_;
  QByteArray savedStateHome_, savedPlatform_;
  std::shared_ptr<PlatformBackends> previous_;
  bool installed_ = false;
};

}  // namespace trovix::testing
