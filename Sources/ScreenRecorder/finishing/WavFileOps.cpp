#include "ScreenRecorder/finishing/WavFileOps.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace trovix {

namespace {

constexpr size_t kCopyPiece = size_t(4) << 20;  // 4 MiB

int errnoOr(int fallback) { return errno != 0 ? errno : fallback; }

// Read/write copy for file systems the kernel copy does not serve.
int copyThroughBuffer(int in, int out, int64_t n, int64_t* copied) {
  std::unique_ptr<char[]> buffer(new char[kCopyPiece]);
  while (n > 0) {
    size_t want = size_t(std::min<int64_t>(n, int64_t(kCopyPiece)));
    ssize_t got;
    do {
      got = ::read(in, buffer.get(), want);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return errnoOr(EIO);
    if (got == 0) return 0;
    size_t done = 0;
    while (done < size_t(got)) {
      ssize_t w = ::write(out, buffer.get() + done, size_t(got) - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return errnoOr(EIO);
      done += size_t(w);
    }
    *copied += got;
    n -= got;
  }
  return 0;
}

}  // namespace

WavFileOps& WavFileOps::system() {
  static SystemWavFileOps ops;
  return ops;
}

int SystemWavFileOps::fileSize(const std::string& path, int64_t* size) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errnoOr(EIO);
  *size = int64_t(st.st_size);
  return 0;
}

int SystemWavFileOps::openForReading(const std::string& path, int* fd) {
  int f;
  do {
    f = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (f < 0 && errno == EINTR);
  if (f < 0) return errnoOr(EIO);
  // Held until the file is closed: marks it as in use, so that the clean-up
  // of temporary files left by a crash leaves it alone.
  (void)::flock(f, LOCK_EX | LOCK_NB);
  *fd = f;
  return 0;
}

int SystemWavFileOps::createExclusive(const std::string& path, int* fd) {
  int f;
  do {
    f = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  } while (f < 0 && errno == EINTR);
  if (f < 0) return errnoOr(EIO);
  *fd = f;
  return 0;
}

int SystemWavFileOps::read(int fd, void* buffer, size_t n, size_t* got) {
  size_t total = 0;
  while (total < n) {
    ssize_t r = ::read(fd, static_cast<char*>(buffer) + total, n - total);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return errnoOr(EIO);
    if (r == 0) break;
    total += size_t(r);
  }
  *got = total;
  return 0;
}

int SystemWavFileOps::readAt(int fd, void* buffer, size_t n, int64_t offset, size_t* got) {
  size_t total = 0;
  while (total < n) {
    ssize_t r = ::pread(fd, static_cast<char*>(buffer) + total, n - total, off_t(offset + int64_t(total)));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return errnoOr(EIO);
    if (r == 0) break;
    total += size_t(r);
  }
  *got = total;
  return 0;
}

int SystemWavFileOps::seek(int fd, int64_t offset) {
  if (::lseek(fd, off_t(offset), SEEK_SET) < 0) return errnoOr(EIO);
  return 0;
}

int SystemWavFileOps::write(int fd, const void* buffer, size_t n) {
  size_t done = 0;
  while (done < n) {
    ssize_t w = ::write(fd, static_cast<const char*>(buffer) + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return errnoOr(EIO);
    done += size_t(w);
  }
  return 0;
}

int SystemWavFileOps::copy(int in, int out, int64_t n, int64_t* copied) {
  *copied = 0;
  if (!kernelCopy_) return copyThroughBuffer(in, out, n, copied);
  // In pieces, each handed to the disk as soon as it is copied, so that the
  // sync before the swap finds little left to write.
  constexpr int64_t kWritebackPiece = int64_t(64) << 20;
  while (n > 0) {
    const off_t start = ::lseek(out, 0, SEEK_CUR);
    size_t want = size_t(std::min<int64_t>(n, kWritebackPiece));
    ssize_t c = ::copy_file_range(in, nullptr, out, nullptr, want, 0);
    if (c < 0 && errno == EINTR) continue;
    if (c < 0) {
      int e = errno;
      if (e == EXDEV || e == ENOSYS || e == EINVAL || e == EOPNOTSUPP || e == EBADF)
        return copyThroughBuffer(in, out, n, copied);
      return e;
    }
    if (c == 0) return 0;
    if (start >= 0) ::sync_file_range(out, start, c, SYNC_FILE_RANGE_WRITE);
    *copied += c;
    n -= c;
  }
  return 0;
}

int SystemWavFileOps::sync(int fd) {
  if (::fsync(fd) != 0) return errnoOr(EIO);
  return 0;
}

int SystemWavFileOps::close(int fd) {
  // A close interrupted by a signal has still released the descriptor.
  if (::close(fd) != 0 && errno != EINTR) return errnoOr(EIO);
  return 0;
}

int SystemWavFileOps::replace(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return errnoOr(EIO);
  return 0;
}

int SystemWavFileOps::remove(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return errnoOr(EIO);
  return 0;
}

}  // namespace trovix
