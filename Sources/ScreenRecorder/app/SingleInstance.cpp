#include "ScreenRecorder/app/SingleInstance.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "Platform/system/Log.h"

namespace trovix {

namespace {
const QByteArray kShowRequest = QByteArrayLiteral("show\n");
const QByteArray kShown = QByteArrayLiteral("shown\n");
constexpr int kAnswerWaitMs = 2000;
}  // namespace

SingleInstance::SingleInstance(QString folder, QObject* parent)
    : QObject(parent), folder_(folder.isEmpty() ? runtimeFolder() : std::move(folder)) {}

SingleInstance::~SingleInstance() {
  if (server_) server_->close();
  if (lockFd_ >= 0) ::close(lockFd_);
}

QString SingleInstance::runtimeFolder() {
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty() && QDir(runtime).exists()) return runtime;
  const QString own = QDir::tempPath() + QStringLiteral("/trovix-") + QString::number(::getuid());
  QDir().mkpath(own);
  QFile::setPermissions(own, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  return own;
}

QString SingleInstance::lockPath() const { return folder_ + QStringLiteral("/trovix.lock"); }
QString SingleInstance::socketPath() const { return folder_ + QStringLiteral("/trovix.socket"); }

bool SingleInstance::tryLock() {
  if (lockFd_ < 0) {
    lockFd_ = ::open(QFile::encodeName(lockPath()).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lockFd_ < 0) return false;
  }
  return ::flock(lockFd_, LOCK_EX | LOCK_NB) == 0;
}

bool SingleInstance::claim(std::chrono::milliseconds bound) {
  QElapsedTimer clock;
  clock.start();
  for (;;) {
    if (tryLock()) {
      listen();
      return true;
    }
    if (lockFd_ < 0) {
      // No lock can be made here (a folder we may not write): run, as before
      // there was a lock.
      Log("app").error("no single-copy lock at %s; starting anyway", lockPath().toUtf8().constData());
      return true;
    }
    // Another copy holds the lock; it listens once it has started.
    if (askRunningCopy()) {
      Log("app").notice("Trovix is already running: its window was brought forward");
      return false;
    }
    if (clock.elapsed() >= bound.count()) {
      Log("app").error("another copy holds %s but does not answer", lockPath().toUtf8().constData());
      return false;
    }
    QThread::msleep(100);
  }
}

bool SingleInstance::askRunningCopy() {
  QLocalSocket socket;
  socket.connectToServer(socketPath());
  if (!socket.waitForConnected(kAnswerWaitMs)) return false;
  socket.write(kShowRequest);
  if (!socket.waitForBytesWritten(kAnswerWaitMs)) return false;
  QByteArray answer;
  while (!answer.endsWith('\n') && socket.waitForReadyRead(kAnswerWaitMs)) answer += socket.readAll();
  return answer == kShown;
}

void SingleInstance::listen() {
  // A socket left by a copy that ended without closing it.
  QLocalServer::removeServer(socketPath());
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(socketPath())) {
    Log("app").error("cannot listen on %s: %s", socketPath().toUtf8().constData(),
                     server_->errorString().toUtf8().constData());
    return;
  }
  connect(server_, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
      connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
        if (!socket->canReadLine()) return;
        const QByteArray request = socket->readLine();
        if (request != kShowRequest) {
          socket->disconnectFromServer();
          return;
        }
        emit showRequested();
        socket->write(kShown);
        socket->disconnectFromServer();
      });
    }
  });
}

}  // namespace trovix
