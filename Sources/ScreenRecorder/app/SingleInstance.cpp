#include "ScreenRecorder/app/SingleInstance.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform/system/Log.h"

namespace trovix {

namespace {
const QByteArray kShowRequest = QByteArrayLiteral("show\n");
const QByteArray kShown = QByteArrayLiteral("shown\n");
constexpr int kAnswerWaitMs = 2000;
}  // namespace

SingleInstance::SingleInstance(QString folder, QObject* parent)
    : SingleInstance(folder.isEmpty() ? runtimeFolder() : Folder{std::move(folder), {}}, parent) {}

SingleInstance::SingleInstance(Folder folder, QObject* parent)
    : QObject(parent), folder_(std::move(folder.path)), refusal_(std::move(folder.refusal)) {}

SingleInstance::~SingleInstance() {
  if (server_) server_->close();
  if (lockFd_ >= 0) ::close(lockFd_);
}

SingleInstance::Folder SingleInstance::runtimeFolder(const QString& temporary) {
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty() && QDir(runtime).exists()) return {runtime, {}};
  const QString base = temporary.isEmpty() ? QDir::tempPath() : temporary;
  const QString own = base + QStringLiteral("/trovix-") + QString::number(::getuid());
  if (auto refusal = privateFolder(own, ::getuid())) return {{}, *refusal};
  return {own, {}};
}

std::optional<QString> SingleInstance::privateFolder(const QString& path, uid_t owner) {
  const auto refuse = [&path](const QString& why) {
    return QStringLiteral("Trovix can't make sure that only one copy of it runs: %1 %2, so it isn't used. Set "
                          "XDG_RUNTIME_DIR to a folder only you can use, or have %1 removed.")
        .arg(path, why);
  };
  const auto failure = [](int error) { return QString::fromLocal8Bit(std::strerror(error)).toLower(); };
  const QByteArray name = QFile::encodeName(path);
  if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST)
    return refuse(QStringLiteral("can't be made (%1)").arg(failure(errno)));
  // Whatever is there now is judged through one handle, taken without
  // following a link or needing any right to the thing itself, so nothing
  // can be swapped in between the look and the change of mode.
  const int fd = ::open(name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return refuse(QStringLiteral("can't be opened (%1)").arg(failure(errno)));
  std::optional<QString> refusal;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    refusal = refuse(QStringLiteral("can't be read (%1)").arg(failure(errno)));
  } else if (S_ISLNK(st.st_mode)) {
    refusal = refuse(QStringLiteral("is a link, not a folder"));
  } else if (!S_ISDIR(st.st_mode)) {
    refusal = refuse(QStringLiteral("is not a folder"));
  } else if (st.st_uid != owner) {
    refusal = refuse(QStringLiteral("belongs to another user"));
  } else if ((st.st_mode & 07777) != 0700) {
    // The folder itself, opened through the handle.
    const int folder = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0 || ::fchmod(folder, 0700) != 0)
      refusal = refuse(QStringLiteral("can't be made private (%1)").arg(failure(errno)));
    if (folder >= 0) ::close(folder);
  }
  ::close(fd);
  return refusal;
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
  if (folder_.isEmpty()) {
    Log("app").error("no single-copy lock: %s", refusal_.toUtf8().constData());
    return true;
  }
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
