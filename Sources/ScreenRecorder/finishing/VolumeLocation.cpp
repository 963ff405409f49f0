#include "ScreenRecorder/finishing/VolumeLocation.h"

#include <QStorageInfo>
#include <QString>
#include <fstream>
#include <set>

namespace trovix {

namespace {

namespace fs = std::filesystem;

bool isNetworkFileSystem(const std::string& type) {
  static const std::set<std::string> kNetwork = {"nfs",  "nfs4",      "cifs",      "smb3",   "smbfs",
                                                 "afs",  "ceph",      "glusterfs", "9p",     "fuse.sshfs",
                                                 "sshfs", "fuse.rclone", "davfs",  "fuse.davfs2"};
  return kNetwork.count(type) > 0;
}

// Whether the block device at `sysPath` (its resolved sysfs folder) or any
// device it is built on sits on a removable or USB-attached disk; nothing
// when the device cannot be found.
std::optional<bool> blockDeviceIsExternal(const fs::path& sysPath, int depth) {
  std::error_code ec;
  if (depth > 8 || !fs::exists(sysPath, ec)) return std::nullopt;

  // Devices built on others (device mapper, software RAID): external when any
  // part of them is.
  const fs::path slaves = sysPath / "slaves";
  bool sawSlave = false;
  bool anyExternal = false;
  if (fs::is_directory(slaves, ec)) {
    for (const auto& entry : fs::directory_iterator(slaves, ec)) {
      const fs::path resolved = fs::canonical(entry.path(), ec);
      if (ec) continue;
      if (auto ext = blockDeviceIsExternal(resolved, depth + 1)) {
        sawSlave = true;
        anyExternal = anyExternal || *ext;
      }
    }
  }
  if (sawSlave) return anyExternal;

  const fs::path disk = fs::exists(sysPath / "partition", ec) ? sysPath.parent_path() : sysPath;
  std::ifstream removable(disk / "removable");
  int flag = 0;
  if (removable >> flag && flag == 1) return true;
  if (disk.string().find("/usb") != std::string::npos) return true;
  return false;
}

}  // namespace

std::optional<bool> volumeIsInternal(const std::string& device, const std::string& fileSystemType,
                                     const fs::path& sysfsRoot) {
  if (isNetworkFileSystem(fileSystemType)) return false;
  if (device.rfind("/dev/", 0) != 0) return std::nullopt;
  std::error_code ec;
  fs::path node = fs::weakly_canonical(device, ec);  // /dev/mapper/x → /dev/dm-0
  if (ec) node = device;
  const fs::path entry = sysfsRoot / "class" / "block" / node.filename();
  const fs::path resolved = fs::canonical(entry, ec);
  if (ec) return std::nullopt;
  auto external = blockDeviceIsExternal(resolved, 0);
  if (!external) return std::nullopt;
  return !*external;
}

std::optional<bool> volumeIsInternal(const fs::path& folder) {
  QStorageInfo storage(QString::fromStdString(folder.string()));
  if (!storage.isValid()) return std::nullopt;
  return volumeIsInternal(storage.device().toStdString(), storage.fileSystemType().toStdString(), "/sys");
}

}  // namespace trovix
