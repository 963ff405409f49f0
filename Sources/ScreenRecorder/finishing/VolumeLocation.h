#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace trovix {

// Whether `folder` lies on an internal disk: true for a fixed local disk,
// false for a removable or USB-attached disk or a network share, nothing when
// it cannot be told (for example a memory or overlay file system).
std::optional<bool> volumeIsInternal(const std::filesystem::path& folder);

// The same decision from the folder's mount: its device (e.g. "/dev/sdb1"),
// file system type, and the sysfs tree to look the device up in.
std::optional<bool> volumeIsInternal(const std::string& device, const std::string& fileSystemType,
                                     const std::filesystem::path& sysfsRoot);

// How the checks ask (tests put in their own answer).
using VolumeQuery = std::function<std::optional<bool>(const std::filesystem::path&)>;

}  // namespace trovix
