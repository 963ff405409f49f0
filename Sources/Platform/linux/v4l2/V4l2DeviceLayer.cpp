#include "Platform/linux/v4l2/V4l2DeviceLayer.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

namespace trovix {
namespace {

class SystemLayer final : public V4l2DeviceLayer {
 public:
  int open(const std::string& path, int flags) override { return ::open(path.c_str(), flags | O_CLOEXEC); }
  int close(int fd) override { return ::close(fd); }
  int ioctl(int fd, unsigned long request, void* arg) override {
    int r;
    do {
      r = ::ioctl(fd, request, arg);
    } while (r == -1 && errno == EINTR);
    return r;
  }
  void* mmap(size_t length, int prot, int flags, int fd, int64_t offset) override {
    return ::mmap(nullptr, length, prot, flags, fd, off_t(offset));
  }
  int munmap(void* address, size_t length) override { return ::munmap(address, length); }
  int poll(struct pollfd* fds, nfds_t count, int timeoutMillis) override { return ::poll(fds, count, timeoutMillis); }
};

}  // namespace

std::shared_ptr<V4l2DeviceLayer> V4l2DeviceLayer::system() {
  static auto layer = std::make_shared<SystemLayer>();
  return layer;
}

}  // namespace trovix
