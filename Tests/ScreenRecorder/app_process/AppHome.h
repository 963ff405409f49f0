// What the tests of the application as a process of its own share: a private
// home for one run of it, and waiting on it while reading what it writes.
#pragma once
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>

#include "support/ChildProcess.h"

namespace trovix::testing {

// Waits for `done`, reading what `child` writes meanwhile; false after
// `timeoutMs` (a bound for a loaded machine, not a measure).
inline bool waitWhileRunning(ChildProcess& child, const std::function<bool()>& done, int timeoutMs) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > timeoutMs) return false;
    child.waitForFinished(100);
  }
  return true;
}

// A private home for one run of the application: settings, state, cache and
// runtime folders of its own.
class AppHome {
 public:
  AppHome() {
    QDir().mkpath(runtime());
    QFile::setPermissions(runtime(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  }
  bool valid() const { return dir_.isValid(); }
  QString path(const QString& rel) const { return dir_.filePath(rel); }
  QString runtime() const { return dir_.filePath(QStringLiteral("run")); }
  QString takes() const {
    const QString folder = dir_.filePath(QStringLiteral("takes"));
    QDir().mkpath(folder);
    return folder;
  }
  // `program` and `args` under `env`, with this home and `display`, on the
  // simulated backend or, with `platform` "linux", the real services.
  QStringList command(const QString& display, const QString& program, const QStringList& args,
                      const QString& platform = QStringLiteral("sim")) const {
    QStringList words{QStringLiteral("DISPLAY=") + display,
                      QStringLiteral("QT_QPA_PLATFORM=xcb"),
                      QStringLiteral("HOME=") + dir_.path(),
                      QStringLiteral("XDG_CONFIG_HOME=") + path(QStringLiteral("config")),
                      QStringLiteral("XDG_STATE_HOME=") + path(QStringLiteral("state")),
                      QStringLiteral("XDG_CACHE_HOME=") + path(QStringLiteral("cache")),
                      QStringLiteral("XDG_DATA_HOME=") + path(QStringLiteral("data")),
                      QStringLiteral("XDG_RUNTIME_DIR=") + runtime(),
                      QStringLiteral("TROVIX_PLATFORM=") + platform,
                      program};
    return words + args;
  }
  QJsonObject settings() const {
    QFile f(path(QStringLiteral("config/Trovix/settings.json")));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(f.readAll()).object();
  }

 private:
  QTemporaryDir dir_;
};

}  // namespace trovix::testing
