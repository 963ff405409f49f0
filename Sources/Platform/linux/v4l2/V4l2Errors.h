#pragma once
#include <string>

#include "Platform/media/PlatformError.h"

namespace trovix::V4l2Errors {

// The error a camera failure is reported with (domain "trovix.v4l2", the errno
// as code), its text naming the camera and what a user can do: rights give the
// node and the "video" group, a busy camera says another program uses it, a
// vanished one that it was disconnected.
PlatformError make(int err, const std::string& path, const std::string& name, const char* doing);

bool isPermission(int err);
bool isGone(int err);

}  // namespace trovix::V4l2Errors
