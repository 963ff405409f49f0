#pragma once
#include <QString>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "Platform/writer/AssetWriter.h"

namespace trovix {

// The file a writer creates. It is created exclusively (an existing path is
// refused and left alone) and written with plain system calls, so that a full
// disk shows up as an error at the write that hit it.
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  bool create(const QString& path, PlatformError* error);
  bool isOpen() const { return fd_ >= 0; }
  const QString& path() const { return path_; }

  // Appends at the current position; false (with errno kept) when not all
  // bytes could be written.
  bool write(const void* data, size_t size);
  bool writeAt(int64_t offset, const void* data, size_t size);
  int64_t seek(int64_t offset, int whence);
  int64_t size() const;
  // Cuts the file to `size` bytes.
  bool truncate(int64_t size);
  int lastErrno() const { return lastErrno_; }
  PlatformError writeError() const;

  bool close();
  // Closes and deletes the file (cancelled writers).
  void remove();

  // Test hook: later writes go to `devicePath` (e.g. /dev/full) instead.
  bool redirectForTesting(const char* devicePath);
  // Test hook: appends stop at `bytes` of file as on a disk that is full
  // there (a partial write, then ENOSPC), or that fails there with `error`.
  void limitSizeForTesting(int64_t bytes, int error = ENOSPC) {
    sizeLimit_ = bytes;
    sizeLimitErrno_ = error;
  }

 private:
  // Writes all bytes, at `offset` (the position stays) or else at the current
  // position; an interrupted or partial write goes on where it stopped.
  bool writeAll(const void* data, size_t size, std::optional<int64_t> offset);

  int fd_ = -1;
  bool created_ = false;  // only a file this object made is ever removed
  QString path_;
  int lastErrno_ = 0;
  std::optional<int64_t> sizeLimit_;
  int sizeLimitErrno_ = ENOSPC;
};

}  // namespace trovix
