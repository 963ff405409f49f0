#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace trovix {

// The file operations the WAV padding performs, one method per step, so that a
// test can make any single step fail. Every method returns 0 on success or an
// errno value. Files are plain descriptors.
class WavFileOps {
 public:
  virtual ~WavFileOps() = default;

  // The size of the file at `path`.
  virtual int fileSize(const std::string& path, int64_t* size) = 0;
  virtual int openForReading(const std::string& path, int* fd) = 0;
  // Creates a new, empty file for writing; fails with EEXIST when one exists.
  // The real file system keeps an exclusive lock (flock) on it while open.
  virtual int createExclusive(const std::string& path, int* fd) = 0;
  // Reads up to `n` bytes at the current position; `*got` is 0 at the end.
  virtual int read(int fd, void* buffer, size_t n, size_t* got) = 0;
  // Reads up to `n` bytes at `offset`, the position unchanged.
  virtual int readAt(int fd, void* buffer, size_t n, int64_t offset, size_t* got) = 0;
  virtual int seek(int fd, int64_t offset) = 0;
  // Writes all `n` bytes (or fails).
  virtual int write(int fd, const void* buffer, size_t n) = 0;
  // Copies up to `n` bytes from `in`'s position to `out`'s, fewer only at the
  // end of `in`; both positions advance.
  virtual int copy(int in, int out, int64_t n, int64_t* copied) = 0;
  // Makes the written data durable.
  virtual int sync(int fd) = 0;
  virtual int close(int fd) = 0;
  // Atomically puts `from` in the place of `to`; `from`'s name disappears.
  virtual int replace(const std::string& from, const std::string& to) = 0;
  virtual int remove(const std::string& path) = 0;

  // The real file system.
  static WavFileOps& system();
};

// The operations on the real file system (POSIX calls; the copy goes through
// the kernel where it can, through a 4 MiB buffer otherwise).
class SystemWavFileOps : public WavFileOps {
 public:
  // `kernelCopy` false: always copy through the buffer.
  explicit SystemWavFileOps(bool kernelCopy = true) : kernelCopy_(kernelCopy) {}
  int fileSize(const std::string& path, int64_t* size) override;
  int openForReading(const std::string& path, int* fd) override;
  int createExclusive(const std::string& path, int* fd) override;
  int read(int fd, void* buffer, size_t n, size_t* got) override;
  int readAt(int fd, void* buffer, size_t n, int64_t offset, size_t* got) override;
  int seek(int fd, int64_t offset) override;
  int write(int fd, const void* buffer, size_t n) override;
  int copy(int in, int out, int64_t n, int64_t* copied) override;
  int sync(int fd) override;
  int close(int fd) override;
  int replace(const std::string& from, const std::string& to) override;
  int remove(const std::string& path) override;

 private:
  bool kernelCopy_;
};

}  // namespace trovix
