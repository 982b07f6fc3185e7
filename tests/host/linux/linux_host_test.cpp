// The Linux host through its real code: discovery from a fixture sysfs and dev tree, and every
// SG_IO request handed to the emulated bridge, so that the library's exports run end to end
// through the host's discovery and marshalling.
#include "host/linux/linux_host.h"

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <set>

#include "discovery/hub_scan.h"
#include "frame/qda.h"
#include "host/linux/mountinfo.h"
#include "host/text.h"
#include "sim/bridge/export.h"
#include "tests/host/linux/linux_device.h"
#include "tests/media/media_test_util.h"

namespace kvx::test {
namespace {

std::u16string Mount(Host& host, char letter) {
    return RegistryText(
        host.ReadRegistryValue(u"SYSTEM\\MountedDevices",
                               u"\\DosDevices\\" + FromUtf8(std::string(1, letter)) + u":"),
        1000);
}

TEST(LinuxHostDiscovery, LettersTypesAndRegistryViewsComeFromSysfs) {
    LinuxDevice d({});
    Host& host = *d.host;
    // USB path, then LUN: the other vendor's stick (1-3) first, then the device's two units.
    EXPECT_EQ(host.LogicalDriveMask(),
              (1u << ('C' - 'A')) | (1u << ('D' - 'A')) | (1u << ('E' - 'A')));
    const struct {
        char16_t letter;
        DriveType type;
    } cases[] = {{u'C', kDriveRemovable},
                 {u'D', kDriveCdRom},
                 {u'E', kDriveFixed},
                 {u'F', kDriveNoRootDir},
                 {u'A', kDriveNoRootDir}};
    for (const auto& c : cases) {
        EXPECT_EQ(host.GetDriveType(c.letter), c.type) << char(c.letter);
    }
    const sim::BridgeState s = d.fx.State();
    EXPECT_NE(Mount(host, 'D').find(FromUtf8("USBSTOR#CdRom&Ven_")), std::u16string::npos);
    EXPECT_NE(Mount(host, 'D').find(FromUtf8(s.serial + "&0#")), std::u16string::npos);
    EXPECT_NE(Mount(host, 'E').find(FromUtf8(s.serial + "&1#")), std::u16string::npos);
    EXPECT_EQ(Mount(host, 'F'), u"");
    const auto count =
        host.ReadRegistryValue(u"SYSTEM\\CurrentControlSet\\Services\\disk\\Enum", u"Count");
    ASSERT_TRUE(count);
    EXPECT_EQ(count->data[0], 3);  // sdc, sdd and the ATA disk; the CD unit is no disk
    char usbKey[64];
    std::snprintf(usbKey, sizeof usbKey, "VID_%04X&PID_%04X", s.vid, s.pid);
    const auto devices = host.RegistrySubkeys(u"SYSTEM\\CurrentControlSet\\Enum\\USB");
    ASSERT_TRUE(devices);
    EXPECT_NE(std::find(devices->begin(), devices->end(), FromUtf8(usbKey)), devices->end());

    // The library's own discovery over these views and the bridge's INQUIRY answers.
    QdaRequest r = d.Request('D');
    ASSERT_EQ(QDACheckCD(&r), 1) << int(r.errorCode);
    EXPECT_EQ(r.cdLetters[0], 'D');
    EXPECT_EQ(r.cdLetters[1], 0);
    r = d.Request('D');
    ASSERT_EQ(QDACheckSEC(&r), 1) << int(r.errorCode);
    EXPECT_EQ(r.secureLetters[0], 'E');
    EXPECT_EQ(r.secureLetters[1], 0);
}

TEST(LinuxHostDiscovery, ALetterStaysWithItsUnitWhenAnotherDeviceGoesAway) {
    LinuxDevice d({});
    Host& host = *d.host;
    ASSERT_EQ(host.GetDriveType(u'C'), kDriveRemovable);  // the other vendor's stick, first
    ASSERT_EQ(host.GetDriveType(u'D'), kDriveCdRom);
    // The stick is pulled: the device must not move up into its letters, or a command that
    // runs on at C: would reach the device.
    std::filesystem::remove_all(d.tree.roots().sysfs / "block" / "sdd");
    EXPECT_EQ(host.GetDriveType(u'C'), kDriveNoRootDir);
    EXPECT_EQ(host.GetDriveType(u'D'), kDriveCdRom);
    EXPECT_EQ(host.GetDriveType(u'E'), kDriveFixed);
    EXPECT_EQ(host.LogicalDriveMask(), (1u << ('D' - 'A')) | (1u << ('E' - 'A')));
    const OpenResult gone = host.Open(u"\\\\.\\C:", kAccessRead, kShareRead);
    EXPECT_EQ(gone.handle, kInvalidHandle);
    QdaRequest r = d.Request('D');
    EXPECT_EQ(QDACheckCD(&r), 1) << int(r.errorCode);
    EXPECT_EQ(r.cdLetters[0], 'D');
}

TEST(LinuxHostDiscovery, CommandsGoThroughTheSgNodeElseTheBlockNode) {
    const struct {
        bool sgNodes;
        std::set<std::string> nodes;
    } cases[] = {// The other vendor's stick (sdd) has no sg node in either case: its block node.
                 {true, {"sg1", "sg2", "sdd"}},
                 {false, {"sr1", "sdc", "sdd"}}};
    for (const auto& c : cases) {
        LinuxDevice d({}, {}, c.sgNodes);
        QdaRequest r = d.Request('D');
        ASSERT_EQ(QDACheckCD(&r), 1) << c.sgNodes << " " << int(r.errorCode);
        r = d.Request('D');
        ASSERT_EQ(QDACheckSEC(&r), 1) << c.sgNodes << " " << int(r.errorCode);
        EXPECT_EQ(d.sgio.nodes, c.nodes);
    }
}

// A user without write access to the sg nodes (what the udev rule grants) sends nothing: the
// opens fail, the host notes the missing permission and names the node. Root passes every mode
// check, so the check runs in a child that gives up root.
TEST(LinuxHostDiscovery, WithoutWriteAccessToTheSgNodeNothingIsSent) {
    LinuxDevice d({});
    for (const char* node : {"sg1", "sg2"}) {
        std::filesystem::permissions(d.tree.roots().devfs / node,
                                     std::filesystem::perms::owner_read |
                                         std::filesystem::perms::group_read |
                                         std::filesystem::perms::others_read);
    }
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        constexpr uid_t kNobody = 65534;
        if (geteuid() == 0 && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) {
            _exit(10);
        }
        const OpenResult open = d.host->Open(u"\\\\.\\D:", kAccessRead, kShareRead);
        const auto refusal = d.host->FirstPassThroughRefusal();
        QdaRequest r = d.Request('D');
        const int found = QDACheckCD(&r);
        _exit(open.handle != kInvalidHandle                                         ? 11
              : open.osError != kErrorAccessDenied                                  ? 12
              : !d.host->PassThroughPrivilegeMissing()                              ? 13
              : !refusal || ToUtf8(refusal->node).find("/sg1") == std::string::npos ? 14
              : found != 0                                                          ? 15
              : d.sgio.requests != 0                                                ? 16
                                                                                    : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(LinuxHostDiscovery, AnEmptyTreeHasNoDrivesAndCheckCdFindsNoDevice) {
    DeviceFixture fx;
    ScratchDir empty;
    BridgeSgIo sgio;
    const auto host = linux_host::MakeLinuxHost(fx.platform(), {empty.path(), empty.path()}, sgio);
    ScopedHostOverride active(*host);
    EXPECT_EQ(host->LogicalDriveMask(), 0u);
    QdaRequest r = fx.Request();
    EXPECT_EQ(QDACheckCD(&r), 0);
    EXPECT_EQ(r.errorCode, 4);
    EXPECT_EQ(sgio.requests, 0);
}

struct EndToEnd {
    const char* name;
    sim::Media media;
    bool aesEngine;
    sim::Wrap wrap;
};

class LinuxHostEndToEnd : public ::testing::TestWithParam<EndToEnd> {};

TEST_P(LinuxHostEndToEnd, LoginLockChangeAndResetFormatRunThroughSgIo) {
    const EndToEnd& c = GetParam();
    DeviceSpec spec = SecureLayout(c.media, c.media == sim::Media::kFlash ? 16 : 40, c.aesEngine);
    const auto layout = spec.change;
    spec.change = [layout, c](sim::BridgeState& s) {
        layout(s);
        s.wrap = c.wrap;
    };
    if (c.wrap != sim::Wrap::kNone) {
        spec.vendorLines.push_back("AES=YES");
    }
    LinuxDevice d(spec);
    const std::size_t logStart = d.fx.LogSize();

    QdaRequest r = d.Request('D');
    SetPassword(r, u"Wolke7-Rot");
    ASSERT_EQ(QDASHA2Auth(&r), 1) << int(r.errorCode);
    EXPECT_TRUE(d.fx.State().secureOpen);

    // The lock: the secure unit of the same USB device is ejected, and a login opens it again.
    r = d.Request('D');
    ASSERT_EQ(QDACheckSEC(&r), 1) << int(r.errorCode);
    ASSERT_EQ(QDAEjectSec(&r), 1) << int(r.errorCode);
    EXPECT_FALSE(d.fx.State().secureOpen);
    r = d.Request('D');
    SetPassword(r, u"Wolke7-Rot");
    ASSERT_EQ(QDASHA2Auth(&r), 1) << int(r.errorCode);
    EXPECT_TRUE(d.fx.State().secureOpen);

    r = d.Request('D');
    r.changeOp = 3;
    SetPassword(r, u"Neu-Pass9");
    SetHint(r, u"new hint");
    ASSERT_EQ(QDAChangePassWord(&r), 1) << int(r.errorCode);
    d.fx.Replug();
    r = d.Request('D');
    SetPassword(r, u"Wolke7-Rot");
    EXPECT_EQ(QDASHA2Auth(&r), 0);
    r = d.Request('D');
    SetPassword(r, u"Neu-Pass9");
    ASSERT_EQ(QDASHA2Auth(&r), 1) << int(r.errorCode);

    r = d.Request('D');
    r.passwordSupported = 1;
    r.secureSizeMb = c.media == sim::Media::kFlash ? 16 : 40;
    r.changeOp = 3;
    SetPassword(r, u"Neu-Pass9");
    ASSERT_EQ(QDAFormatHDD(&r), 1) << int(r.errorCode);

    // Every command reached the bridge through the SG_IO seam, and the medium holds a file
    // system.
    const auto log = d.fx.Log(logStart);
    EXPECT_GE(static_cast<std::size_t>(d.sgio.requests), log.size());
    // The emulator's plaintext of the secure partition starts with the new MBR.
    ScratchDir out;
    const auto refused = sim::ExportSecurePartition(d.fx.Paths(), out.path() / "secure.img");
    ASSERT_FALSE(refused) << *refused;
    std::ifstream image(out.path() / "secure.img", std::ios::binary);
    std::vector<char> mbr(512);
    image.read(mbr.data(), 512);
    EXPECT_EQ(static_cast<std::uint8_t>(mbr[510]), 0x55);
    EXPECT_EQ(static_cast<std::uint8_t>(mbr[511]), 0xAA);
}

INSTANTIATE_TEST_SUITE_P(
    Media, LinuxHostEndToEnd,
    ::testing::Values(EndToEnd{"HddPlain", sim::Media::kHdd, false, sim::Wrap::kNone},
                      EndToEnd{"HddEngineAesWrap", sim::Media::kHdd, true, sim::Wrap::kAes},
                      EndToEnd{"FlashPlain", sim::Media::kFlash, false, sim::Wrap::kNone},
                      EndToEnd{"FlashEngineScramble", sim::Media::kFlash, true,
                               sim::Wrap::kScramble}),
    [](const auto& param) { return std::string(param.param.name); });

std::vector<std::uint8_t> FileBytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Whether another process could open `node` exclusively now (a mount would).
bool ExclusiveOpenPossible(const std::filesystem::path& node) {
    const int fd = ::open(node.c_str(), O_RDONLY | O_EXCL | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
    }
    return fd >= 0;
}

class LinuxHostCdUpdate : public ::testing::TestWithParam<sim::Media> {};

// A new CD image through the host's lock, SG_IO and dismount; the CD unit's node is a loop
// device where the machine gives one, so that the lock is the kernel's exclusive open.
TEST_P(LinuxHostCdUpdate, NewImageReachesTheCdAreaWhileTheUnitIsHeld) {
    constexpr std::uint64_t kCdSectors = 2048;      // 1 MB, with 7 MB of spare room behind it
    constexpr std::size_t kImageBytes = 2'500'000;  // 3 MB once written
    LoopDevice loop(kCdSectors * 512, false);
    DeviceSpec spec = SecureLayout(GetParam(), 40, true, 8 * kCdSectors);
    const auto layout = spec.change;
    spec.change = [layout, media = GetParam()](sim::BridgeState& s) {
        layout(s);
        s.cdSectors = kCdSectors;
        if (media == sim::Media::kFlash) {
            s.cdStart = 0;  // a flash device's CD area starts at its first sector
        }
    };
    LinuxDevice d(spec, loop.node());
    const auto oldArea = d.fx.ReadImage(d.fx.State().cdStart, kCdSectors, false);

    ScratchDir dir;
    std::vector<std::uint8_t> image(kImageBytes);
    std::mt19937 gen(7);
    std::generate(image.begin(), image.end(), [&] { return static_cast<std::uint8_t>(gen()); });
    {
        std::ofstream out(dir.path() / "new.iso", std::ios::binary);
        out.write(reinterpret_cast<const char*>(image.data()),
                  static_cast<std::streamsize>(image.size()));
    }
    int writes = 0, writesFree = 0;
    d.sgio.observe = [&](const sg_io_hdr_t& r) {
        if (r.dxfer_direction == SG_DXFER_TO_DEV) {
            ++writes;
            writesFree += !loop.node().empty() && ExclusiveOpenPossible(loop.node()) ? 1 : 0;
        }
    };

    QdaRequest r = d.Request('D');
    const auto block = d.fx.Block();
    r.spareCdMb = static_cast<std::uint16_t>(block[104] << 8 | block[105]);
    QdaImageRequest images{};
    WriteFixedUtf16((dir.path() / "backup.iso").u16string(), images.backupPath,
                    std::size(images.backupPath));
    WriteFixedUtf16((dir.path() / "new.iso").u16string(), images.imagePath,
                    std::size(images.imagePath));
    ASSERT_EQ(QDAUpdateCDPart(&r, &images), 1) << int(r.errorCode);
    EXPECT_EQ(std::uint32_t{r.cdSizeMb}, 3u);

    // The emulator's CD area holds the image (padded with zeros), the backup the old area, and
    // the data block the new size with the done mark.
    const auto exported = dir.path() / "cd.iso";
    ASSERT_EQ(sim::ExportCdArea(d.fx.Paths(), exported), std::nullopt);
    const auto area = FileBytes(exported);
    ASSERT_GE(area.size(), image.size());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), area.begin()));
    EXPECT_TRUE(FileBytes(dir.path() / "backup.iso") == oldArea);
    const auto after = d.fx.Block();
    EXPECT_EQ(after[8], 0xFF);
    EXPECT_EQ(after[9], 0xF8);
    EXPECT_GT(writes, 0);
    if (loop.node().empty()) {
        std::printf("no exclusive-open check: %s\n", loop.reason().c_str());
        return;
    }
    // Every write found the unit held; the lock is given back at the end.
    EXPECT_EQ(writesFree, 0);
    EXPECT_TRUE(ExclusiveOpenPossible(loop.node()));
}

INSTANTIATE_TEST_SUITE_P(Media, LinuxHostCdUpdate,
                         ::testing::Values(sim::Media::kHdd, sim::Media::kFlash),
                         [](const auto& param) {
                             return param.param == sim::Media::kHdd ? "Hdd" : "Flash";
                         });

// Short and failing answers: never a success with data that did not come.
TEST(LinuxSgIo, OutcomesOfShortAndFailingAnswers) {
    std::uint8_t cdb[10] = {0x12};
    std::vector<std::uint8_t> data(36, 0xEE);
    ScsiCommand command{cdb, data, DataDirection::kIn};
    std::uint8_t sense[kSenseLength] = {};
    const struct {
        const char* name;
        int result, error;
        unsigned short host, driver;
        int resid;
        bool sent;
        std::uint32_t osError, transferred;
    } cases[] = {
        {"whole answer", 0, 0, 0, 0, 0, true, kErrorNone, 36},
        {"short answer", 0, 0, 0, 0, 30, true, kErrorNone, 6},
        {"check condition with sense", 0, 0, 0, 0x08, 36, true, kErrorNone, 0},
        {"refused for privilege", -1, EPERM, 0, 0, 0, false, kErrorAccessDenied, 0},
        {"device gone", 0, 0, 0x01, 0, 0, false, kErrorDeviceNotConnected, 0},
        {"timed out", 0, 0, 0x03, 0, 0, false, kErrorSemTimeout, 0},
        {"driver error", 0, 0, 0, 0x04, 0, false, kErrorIoDevice, 0},
        {"residue beyond the length", 0, 0, 0, 0, 99, true, kErrorNone, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sg_io_hdr_t r = linux_host::BuildSgIoRequest(command, sense);
        EXPECT_EQ(data[0], 0);  // zeroed before the request
        std::fill(data.begin(), data.end(), std::uint8_t{0x5A});
        r.host_status = c.host;
        r.driver_status = c.driver;
        r.resid = c.resid;
        r.status = c.driver == 0x08 ? 0x02 : 0;
        sense[2] = 0x05;
        r.sb_len_wr = c.driver == 0x08 ? 18 : 0;
        const ScsiOutcome o = linux_host::SgIoOutcome(c.result, c.error, r, command);
        EXPECT_EQ(o.sent, c.sent);
        EXPECT_EQ(o.osError, c.osError);
        EXPECT_EQ(o.transferred, c.transferred);
        EXPECT_EQ(o.sense[2], c.driver == 0x08 ? 0x05 : 0);
        EXPECT_EQ(data[0], c.sent ? 0x5A : 0);  // a failed request leaves no data
        sense[2] = 0;
    }
}

TEST(LinuxSgIo, RequestCarriesDirectionLengthsAndTimeout) {
    std::uint8_t cdb[6] = {0x1B, 0, 0, 0, 2, 0};
    std::vector<std::uint8_t> data(512);
    std::uint8_t sense[kSenseLength];
    const struct {
        DataDirection direction;
        int sg;
        unsigned length;
    } cases[] = {{DataDirection::kIn, SG_DXFER_FROM_DEV, 512},
                 {DataDirection::kOut, SG_DXFER_TO_DEV, 512},
                 {DataDirection::kNone, SG_DXFER_NONE, 0}};
    for (const auto& c : cases) {
        const ScsiCommand command{cdb, data, c.direction, 20};
        const sg_io_hdr_t r = linux_host::BuildSgIoRequest(command, sense);
        EXPECT_EQ(r.interface_id, 'S');
        EXPECT_EQ(r.dxfer_direction, c.sg);
        EXPECT_EQ(r.dxfer_len, c.length);
        EXPECT_EQ(r.cmd_len, 6);
        EXPECT_EQ(r.mx_sb_len, kSenseLength);
        EXPECT_EQ(r.timeout, 20000u);
    }
}

TEST(LinuxMountInfo, ParsesDeviceMountPointAndSource) {
    const auto mounts = linux_host::ParseMountInfo(
        "36 35 8:33 / /media/a\\040b rw,noatime shared:1 - ext4 /dev/sdc1 rw\n"
        "37 35 0:5 / /dev rw - devtmpfs udev rw\n"
        "garbage line\n");
    ASSERT_EQ(mounts.size(), 2u);
    EXPECT_EQ(mounts[0].device, makedev(8, 33));
    EXPECT_EQ(mounts[0].mountPoint, "/media/a b");
    EXPECT_EQ(mounts[0].source, "/dev/sdc1");
    EXPECT_EQ(mounts[1].source, "udev");
}

TEST(LinuxSysfs, UsbInterfaceNames) {
    for (const char* yes : {"2-1:1.0", "1-0:1.0", "3-1.4.2:2.1"}) {
        EXPECT_TRUE(linux_host::IsUsbInterfaceName(yes)) << yes;
    }
    for (const char* no : {"2-1", "usb2", "host6", "6:0:0:1", "-1:1.0", "2-:1.0", "2-1:1"}) {
        EXPECT_FALSE(linux_host::IsUsbInterfaceName(no)) << no;
    }
}

}  // namespace
}  // namespace kvx::test
