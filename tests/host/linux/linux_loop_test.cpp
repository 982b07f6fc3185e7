// The Linux host's volume and disk calls on the real kernel: a loop device with an ext4 file
// system stands in for the secure unit (the fixture tree points the unit's node at it).
#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "host/linux/linux_host.h"
#include "host/linux/mountinfo.h"
#include "support/sim_machine.h"
#include "tests/host/linux/sysfs_fixture.h"

namespace kvx::test {
namespace {

// Runs the Linux host's volume and disk calls against a real loop device formatted as ext4, with
// the host built over the kernel's own SG_IO transport. SetUp skips the test when no loop device,
// system tool or successful mkfs is at hand; otherwise it records the loop device's number and
// adds it to the fixture tree as the only unit, whose node is the loop device. Tests that need a
// mounted volume call Mount first, and TearDown unmounts whatever is left.
constexpr std::uint64_t kImageBytes = 16u << 20;
constexpr char kMkfs[] = "/usr/sbin/mkfs.ext4";
constexpr char kMount[] = "/usr/bin/mount";
constexpr char kUmount[] = "/usr/bin/umount";

// Matches by device number, not by path, so the check holds whatever source name the mount table
// shows for the loop device.
bool Mounted(dev_t device) {
    const auto mounts = linux_host::CurrentMounts();
    return std::any_of(mounts.begin(), mounts.end(),
                       [device](const linux_host::Mount& m) { return m.device == device; });
}

class LinuxLoopDevice : public ::testing::Test {
  protected:
    void SetUp() override {
        // Each skip here comes before `loop` is set, so TearDown of a skipped test runs no umount.
        if (loopDevice.node().empty()) {
            GTEST_SKIP() << loopDevice.reason();
        }
        for (const char* tool : {kMkfs, kMount, kUmount}) {
            if (!std::filesystem::exists(tool)) {
                GTEST_SKIP() << tool << " is not installed";
            }
        }
        loop = loopDevice.node().string();
        std::string out;
        if (RunProgram(kMkfs, {"-q", "-F", loop}, &out) != 0) {
            GTEST_SKIP() << "mkfs.ext4 failed: " << out;
        }
        // st_rdev is the major:minor of the block device itself; the fixture's dev entry is built
        // from it so the tree names the same device that Mounted looks for in the mount table.
        struct stat info {};
        ASSERT_EQ(::stat(loop.c_str(), &info), 0);
        device = info.st_rdev;
        mountPoint = scratch.path() / "mnt";
        std::filesystem::create_directory(mountPoint);
        // The tree holds just this one unit, which the tests open as C: and as PhysicalDrive0.
        tree.Add({.name = "sdx",
                  .usbDevice = "2-1",
                  .lun = 1,
                  .vid = "1234",
                  .pid = "5678",
                  .serial = "LOOP0001",
                  .vendor = "KVX",
                  .model = "LOOP",
                  .sectors = kImageBytes / 512,
                  .dev = std::to_string(major(device)) + ":" + std::to_string(minor(device)),
                  .node = loop});
        host = linux_host::MakeLinuxHost(PlatformHost(), tree.roots(), linux_host::KernelSgIo());
    }
    void TearDown() override {
        if (!loop.empty()) {
            // The result is ignored because a test may already have dismounted the volume, in
            // which case umount fails.
            RunProgram(kUmount, {mountPoint.string()});
        }
    }
    void Mount() {
        std::string out;
        // Both the tool's exit code and the mount table must agree that the volume is mounted
        // before a test goes on.
        ASSERT_EQ(RunProgram(kMount, {loop, mountPoint.string()}, &out), 0) << out;
        ASSERT_TRUE(Mounted(device));
    }

    ScratchDir scratch;
    LoopDevice loopDevice{kImageBytes, true};
    SysfsFixture tree;
    std::string loop;
    dev_t device = 0;
    std::filesystem::path mountPoint;
    std::unique_ptr<Host> host;
};

TEST_F(LinuxLoopDevice, LockFailsWhileMountedDismountFreesItAndTheLockHolds) {
    Mount();
    const OpenResult unit = host->Open(u"\\\\.\\C:", kAccessRead | kAccessWrite, kShareRead);
    ASSERT_NE(unit.handle, kInvalidHandle) << unit.osError;
    EXPECT_FALSE(host->ControlVolume(unit.handle, VolumeOp::kLock));  // EBUSY while mounted
    EXPECT_TRUE(host->ControlVolume(unit.handle, VolumeOp::kDismount));
    EXPECT_FALSE(Mounted(device));
    EXPECT_TRUE(host->ControlVolume(unit.handle, VolumeOp::kLock));
    EXPECT_FALSE(host->ControlVolume(unit.handle, VolumeOp::kLock));  // already held
    // While the lock holds, nobody can mount the unit.
    std::string out;
    // The held lock is an exclusive open of the device, so mount cannot claim the node.
    EXPECT_NE(RunProgram(kMount, {loop, mountPoint.string()}, &out), 0);
    EXPECT_TRUE(host->ControlVolume(unit.handle, VolumeOp::kUnlock));
    // Nothing is held after the first unlock, so a second one fails.
    EXPECT_FALSE(host->ControlVolume(unit.handle, VolumeOp::kUnlock));
    host->Close(unit.handle);
}

TEST_F(LinuxLoopDevice, ABusyFileSystemIsNotDismounted) {
    Mount();
    const OpenResult unit = host->Open(u"\\\\.\\C:", kAccessRead | kAccessWrite, kShareRead);
    ASSERT_NE(unit.handle, kInvalidHandle);
    // An open file under the mount point keeps the file system busy, so dismount must fail until
    // it is closed.
    const int busy = ::open((mountPoint / "held").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    ASSERT_GE(busy, 0);
    EXPECT_FALSE(host->ControlVolume(unit.handle, VolumeOp::kDismount));
    EXPECT_TRUE(Mounted(device));
    ::close(busy);
    EXPECT_TRUE(host->ControlVolume(unit.handle, VolumeOp::kDismount));
    EXPECT_FALSE(Mounted(device));
    host->Close(unit.handle);
}

TEST_F(LinuxLoopDevice, SizeAndRereadOfTheDisk) {
    const OpenResult disk =
        host->Open(u"\\\\.\\PhysicalDrive0", kAccessRead | kAccessWrite, kShareRead);
    ASSERT_NE(disk.handle, kInvalidHandle) << disk.osError;
    const auto info = host->GetPartitionInfo(disk.handle);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->length, kImageBytes);  // BLKGETSIZE64
    EXPECT_EQ(info->startingOffset, 0u);
    EXPECT_TRUE(host->UpdateDiskProperties(disk.handle));  // BLKRRPART
    const auto layout = host->GetDriveLayout(disk.handle);
    ASSERT_TRUE(layout);  // ext4 on the whole unit: no table
    EXPECT_TRUE(std::all_of(layout->begin(), layout->end(),
                            [](const PartitionInfo& p) { return p.partitionType == 0; }));
    host->Close(disk.handle);
}

}  // namespace
}  // namespace kvx::test
