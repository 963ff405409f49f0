#include "Platform/system/ReplaceFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace trovix {

namespace {

QString errnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

bool writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    data += n;
    size -= size_t(n);
  }
  return true;
}

}  // namespace

bool replaceFile(const QString& path, const QByteArray& bytes, QString* why) {
  static std::atomic<unsigned> counter{0};
  const QFileInfo info(path);
  const QString temporary = info.absolutePath() + QStringLiteral("/.") + info.fileName() +
                            QStringLiteral(".%1-%2.tmp").arg(::getpid()).arg(counter.fetch_add(1));
  const QByteArray tempName = QFile::encodeName(temporary);
  const QByteArray finalName = QFile::encodeName(path);
  auto fail = [&](int error) {
    if (why) *why = errnoText(error);
    ::unlink(tempName.constData());
    return false;
  };
  // The permissions the process's umask leaves, as for any new file.
  const int fd = ::open(tempName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (why) *why = errnoText(errno);
    return false;
  }
  if (!writeAll(fd, bytes.constData(), size_t(bytes.size()))) {
    const int error = errno;
    ::close(fd);
    return fail(error);
  }
  if (::close(fd) != 0) return fail(errno);
  if (::rename(tempName.constData(), finalName.constData()) != 0) return fail(errno);
  std::thread([name = finalName.toStdString()] {
    const int f = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (f < 0) return;
    ::fdatasync(f);
    ::close(f);
  }).detach();
  return true;
}

}  // namespace trovix
