#include "Platform/writer/OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <algorithm>
#include <cerrno>

#include "Platform/writer/WriterError.h"

namespace trovix {

OutputFile::~OutputFile() { close(); }

bool OutputFile::create(const QString& path, PlatformError* error) {
  path_ = path;
  QByteArray native = QFile::encodeName(path);
  int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (error) *error = WriterError::fromErrno("create", path, errno);
    return false;
  }
  fd_ = fd;
  created_ = true;
  return true;
}

bool OutputFile::write(const void* data, size_t size) { return writeAll(data, size, std::nullopt); }

bool OutputFile::writeAt(int64_t offset, const void* data, size_t size) { return writeAll(data, size, offset); }

bool OutputFile::writeAll(const void* data, size_t size, std::optional<int64_t> offset) {
  auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    size_t chunk = size;
    if (sizeLimit_ && !offset) {
      const int64_t room = *sizeLimit_ - int64_t(::lseek(fd_, 0, SEEK_CUR));
      if (room <= 0) {
        lastErrno_ = sizeLimitErrno_;
        return false;
      }
      chunk = std::min(chunk, size_t(room));
    }
    ssize_t n = offset ? ::pwrite(fd_, p, chunk, off_t(*offset)) : ::write(fd_, p, chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      lastErrno_ = errno;
      return false;
    }
    if (n == 0) {
      lastErrno_ = ENOSPC;
      return false;
    }
    p += n;
    size -= size_t(n);
    if (offset) *offset += n;
  }
  return true;
}

int64_t OutputFile::seek(int64_t offset, int whence) {
  off_t r = ::lseek(fd_, off_t(offset), whence);
  if (r < 0) lastErrno_ = errno;
  return int64_t(r);
}

bool OutputFile::truncate(int64_t size) {
  if (::ftruncate(fd_, off_t(size)) == 0) return true;
  lastErrno_ = errno;
  return false;
}

int64_t OutputFile::size() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return -1;
  return int64_t(st.st_size);
}

PlatformError OutputFile::writeError() const { return WriterError::fromErrno("write", path_, lastErrno_ ? lastErrno_ : EIO); }

bool OutputFile::close() {
  if (fd_ < 0) return true;
  int r = ::close(fd_);
  fd_ = -1;
  if (r != 0 && errno != EINTR) {
    lastErrno_ = errno;
    return false;
  }
  return true;
}

void OutputFile::remove() {
  close();
  if (created_) ::unlink(QFile::encodeName(path_).constData());
  created_ = false;
}

bool OutputFile::redirectForTesting(const char* devicePath) {
  if (fd_ < 0) return false;
  int other = ::open(devicePath, O_WRONLY | O_CLOEXEC);
  if (other < 0) return false;
  bool ok = ::dup2(other, fd_) >= 0;
  ::close(other);
  return ok;
}

}  // namespace trovix
