#pragma once
#include <poll.h>

#include <cstdint>
#include <memory>
#include <string>

namespace trovix {

// The few system calls a V4L2 camera needs, behind one interface so a fake
// driver can stand in for the kernel. Every call behaves like its system call:
// -1 (or MAP_FAILED) with errno set on failure. Thread-safe.
class V4l2DeviceLayer {
 public:
  virtual ~V4l2DeviceLayer() = default;
  virtual int open(const std::string& path, int flags) = 0;
  virtual int close(int fd) = 0;
  // Retries on EINTR.
  virtual int ioctl(int fd, unsigned long request, void* arg) = 0;
  virtual void* mmap(size_t length, int prot, int flags, int fd, int64_t offset) = 0;
  virtual int munmap(void* address, size_t length) = 0;
  virtual int poll(struct pollfd* fds, nfds_t count, int timeoutMillis) = 0;

  // The kernel's own calls.
  static std::shared_ptr<V4l2DeviceLayer> system();
};

}  // namespace trovix
