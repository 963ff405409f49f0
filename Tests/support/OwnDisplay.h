// An X server of a test's own (Xvfb at a chosen size, optionally with the
// openbox window manager), for tests that need a particular screen or that
// kill the server. Started with the server picking a free display number, and
// stopped by process id when the object goes.
#pragma once
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSize>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>

#include "support/ChildProcess.h"

namespace trovix::testing {

class OwnDisplay {
 public:
  ~OwnDisplay() { stop(); }

  static bool available() { return !QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty(); }

  // Starts the server (and the window manager); false when either did not
  // come up within a generous bound.
  bool start(QSize size, bool windowManager) {
    if (!available() || !dir_.isValid()) return false;
    const QString numberFile = dir_.filePath(QStringLiteral("display"));
    const QString screen = QStringLiteral("%1x%2x24").arg(size.width()).arg(size.height());
    // The shell hands the server a file as its descriptor 3, where it writes
    // the display number it picked, and then becomes the server.
    if (!server_.start(QStringLiteral("sh"),
                       {QStringLiteral("-c"),
                        QStringLiteral("exec Xvfb -screen 0 %1 -nolisten tcp -noreset -displayfd 3 3>\"$0\"").arg(screen),
                        numberFile},
                       ChildProcess::Output::Discard)) {
      return false;
    }
    QElapsedTimer clock;
    clock.start();
    while (name_.isEmpty() && clock.elapsed() < 30000) {
      QFile f(numberFile);
      if (f.open(QIODevice::ReadOnly)) {
        // The number and a newline once the server listens.
        const QByteArray line = f.readAll();
        bool ok = false;
        const int n = line.trimmed().toInt(&ok);
        if (line.endsWith('\n') && ok) name_ = QStringLiteral(":") + QString::number(n);
      }
      if (name_.isEmpty()) QThread::msleep(20);
    }
    if (name_.isEmpty()) return false;
    if (windowManager) {
      if (QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty()) return false;
      if (!wm_.start(QStringLiteral("env"),
                     {QStringLiteral("DISPLAY=") + name_, QStringLiteral("openbox"), QStringLiteral("--sm-disable")},
                     ChildProcess::Output::Discard)) {
        return false;
      }
      // Managing once it has set the root window's check property.
      while (clock.elapsed() < 60000) {
        const auto out = toolOutput(QStringLiteral("xprop"),
                                    {QStringLiteral("-display"), name_, QStringLiteral("-root"),
                                     QStringLiteral("_NET_SUPPORTING_WM_CHECK")},
                                    10000);
        if (out && out->contains("window id")) return true;
        QThread::msleep(50);
      }
      return false;
    }
    return true;
  }

  // ":N"
  QString name() const { return name_; }
  pid_t serverPid() const { return server_.pid(); }

  // Ends the server at once, as a crash would.
  void kill() {
    if (server_.pid() > 0) ::kill(server_.pid(), SIGKILL);
    server_.stop(0);
  }

  void stop() {
    wm_.stop(5000);
    server_.stop(5000);
  }

 private:
  QTemporaryDir dir_;
  ChildProcess server_;
  ChildProcess wm_;
  QString name_;
};

}  // namespace trovix::testing
