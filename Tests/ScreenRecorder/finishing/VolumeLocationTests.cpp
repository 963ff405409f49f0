#include <gtest/gtest.h>

#include <fstream>

#include "ScreenRecorder/finishing/VolumeLocation.h"
#include "WavTestFiles.h"

namespace trovix {
namespace {

namespace fs = std::filesystem;

// A small sysfs tree: an NVMe disk inside, a USB stick, a removable SATA
// disk, and an encrypted volume on the USB stick.
class VolumeLocationTest : public testing::Test {
 protected:
  void SetUp() override {
    root = folder.path();
    addDisk("devices/pci0000:00/0000:00:1d.0/nvme/nvme0/nvme0n1", "nvme0n1", 0, {"nvme0n1p2"});
    addDisk("devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb", "sdb", 0,
            {"sdb1"});
    addDisk("devices/pci0000:00/0000:00:17.0/ata3/host2/target2:0:0/2:0:0:0/block/sdc", "sdc", 1, {"sdc1"});
    const fs::path dm = root / "devices/virtual/block/dm-0";
    fs::create_directories(dm / "slaves");
    fs::create_symlink(fs::canonical(root / "class/block/sdb1"), dm / "slaves/sdb1");
    fs::create_symlink(dm, root / "class/block/dm-0");
  }

  void addDisk(const std::string& devicePath, const std::string& name, int removable,
               const std::vector<std::string>& partitions) {
    const fs::path disk = root / devicePath;
    fs::create_directories(disk);
    std::ofstream(disk / "removable") << removable << "\n";
    fs::create_directories(root / "class/block");
    fs::create_symlink(disk, root / "class/block" / name);
    for (const auto& p : partitions) {
      fs::create_directories(disk / p);
      std::ofstream(disk / p / "partition") << "1\n";
      fs::create_symlink(disk / p, root / "class/block" / p);
    }
  }

  test::TempFolder folder;
  fs::path root;
};

TEST_F(VolumeLocationTest, TellsInternalFromExternalDisks) {
  struct Case {
    const char* device;
    const char* type;
    std::optional<bool> internal;
  };
  const Case cases[] = {
      {"/dev/nvme0n1p2", "ext4", true},  {"/dev/sdb1", "exfat", false},     {"/dev/sdc1", "ext4", false},
      {"/dev/dm-0", "ext4", false},      {"/dev/sdz9", "ext4", std::nullopt}, {"tmpfs", "tmpfs", std::nullopt},
      {"overlay", "overlay", std::nullopt}, {"server:/export", "nfs4", false}, {"//nas/share", "cifs", false},
  };
  for (const auto& c : cases) EXPECT_EQ(volumeIsInternal(c.device, c.type, root), c.internal) << c.device;
}

TEST(VolumeLocationRealTest, AMissingFolderIsUnknown) {
  // A folder that does not exist lies on no known disk.
  EXPECT_EQ(volumeIsInternal(fs::path("/no/such/folder/anywhere")), std::nullopt);
}

}  // namespace
}  // namespace trovix
