#include "Platform/linux/v4l2/V4l2Errors.h"

#include <cerrno>
#include <cstring>

namespace trovix::V4l2Errors {

bool isPermission(int err) { return err == EACCES || err == EPERM; }
bool isGone(int err) { return err == ENODEV || err == ENXIO || err == ENOENT || err == EIO || err == ESHUTDOWN; }

PlatformError make(int err, const std::string& path, const std::string& name, const char* doing) {
  const std::string who = name.empty() ? path : "“" + name + "”";
  std::string text;
  if (isPermission(err)) {
    text = "Trovix isn't allowed to open the camera " + path + (name.empty() ? "" : " (" + who + ")") +
           ". Add your user to the “video” group (sudo usermod -aG video $USER), then log out and in again.";
  } else if (err == EBUSY) {
    text = "The camera " + who + " is in use by another application.";
  } else if (isGone(err)) {
    text = "The camera " + who + " was disconnected.";
  } else {
    text = "The camera " + who + " stopped: " + std::strerror(err) + " (" + doing + ", " + path + ").";
  }
  return {"trovix.v4l2", err, text};
}

}  // namespace trovix::V4l2Errors
