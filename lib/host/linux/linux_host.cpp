#include "host/linux/linux_host.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <map>
#include <set>
#include <utility>

#include "host/forwarding_host.h"
#include "host/linux/mountinfo.h"
#include "host/partition_table.h"
#include "host/posix/full_io.h"
#include "host/registry_store.h"
#include "host/sectors.h"
#include "host/text.h"

namespace kvx::linux_host {
namespace {

constexpr char kDevicePrefix[] = "\\\\.\\";
constexpr char kDiskPrefix[] = "PHYSICALDRIVE";
// The system the library is shown: NT 10.0, a workstation.
constexpr std::uint32_t kShownMajorVersion = 10;

// An open unit: its block node's descriptor is the handle; commands go through its sg node.
struct Entry {
    BlockUnit unit;
    bool volume = false;  // opened by letter (else as a disk)
    int exclusive = -1;   // the lock's exclusive descriptor
    int sg = -1;          // the sg node, opened read-write; -1: commands use the block node

    // When no sg descriptor was opened, commands fall back to the handle itself, the block node's
    // descriptor; CommandNode gives the matching path so that refusals name the node actually
    // used.
    int CommandFd(int handle) const { return sg >= 0 ? sg : handle; }
    const std::filesystem::path& CommandNode() const { return sg >= 0 ? unit.sgNode : unit.node; }
};

// OpenUnit uses this to decide whether a failed open is recorded at all; NoteRefusal uses it to
// decide whether privilegeMissing_ is set.
bool PermissionRefused(int error) {
    return error == EPERM || error == EACCES;
}

// Only ASCII a to z are raised, so "\\.\physicaldrive1" becomes "\\.\PHYSICALDRIVE1"; any other
// byte, including parts of UTF-8 sequences, passes unchanged.
std::string Upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; });
    return s;
}

// Takes the text after the device prefix; "PHYSICALDRIVE2" gives 2, while "PHYSICALDRIVE",
// "PHYSICALDRIVE2X" and "PHYSICALDRIVE-1" give nullopt because the digits must be present and fill
// the rest of the string.
std::optional<unsigned> DiskNumber(std::string_view rest) {
    if (!rest.starts_with(kDiskPrefix) || rest.size() == sizeof kDiskPrefix - 1) {
        return std::nullopt;
    }
    unsigned n = 0;
    const std::string_view digits = rest.substr(sizeof kDiskPrefix - 1);
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec != std::errc() || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return n;
}

class LinuxHost final : public ForwardingHost {
  public:
    LinuxHost(Host& inner, Roots roots, SgIoTransport& transport)
        : ForwardingHost(inner), roots_(std::move(roots)), transport_(transport) {}

    // Closes the lock, sg and block descriptors of every unit the caller never closed; handles
    // owned by the inner host are left to it.
    ~LinuxHost() override {
        for (auto& [fd, entry] : open_) {
            Release(static_cast<int>(fd), entry);
        }
    }

    OpenResult Open(std::u16string_view name, std::uint32_t access, std::uint32_t share,
                    Disposition disposition) override {
        // The name is upper-cased before the prefix test, so "\\.\e:" and "\\.\E:" reach the same
        // unit, while names that do not match are forwarded in their original form.
        const std::string text = Upper(ToUtf8(name));
        if (!text.starts_with(kDevicePrefix)) {
            return ForwardingHost::Open(name, access, share, disposition);
        }
        const std::string rest = text.substr(sizeof kDevicePrefix - 1);
        // The scan runs on every open so that units plugged in since the last call can be found;
        // letters_ keeps already-given letters unchanged.
        const std::vector<BlockUnit> units = ScanBlockUnits(roots_, letters_);
        // A two-character rest such as "E:" selects a unit by letter; units with letter 0 (not
        // USB, or past Z) never match.
        if (rest.size() == 2 && rest[1] == ':') {
            const auto it = std::find_if(units.begin(), units.end(), [&](const BlockUnit& u) {
                return u.letter != 0 && u.letter == rest[0];
            });
            return it == units.end() ? OpenResult{kInvalidHandle, kErrorFileNotFound}
                                     : OpenUnit(*it, true, access);
        }
        // N indexes the non-CD units in scan order, so with a USB disk, a USB CD drive and an
        // internal disk, PhysicalDrive0 is the USB disk and PhysicalDrive1 the internal one.
        if (const auto n = DiskNumber(rest)) {
            const std::vector<const BlockUnit*> disks = Disks(units);
            return *n < disks.size() ? OpenUnit(*disks[*n], false, access)
                                     : OpenResult{kInvalidHandle, kErrorFileNotFound};
        }
        return {kInvalidHandle, kErrorFileNotFound};  // no host controllers or hubs here
    }

    // Only handles this host opened are released here; erasing after Release keeps the Entry alive
    // while its descriptors are closed.
    void Close(HostHandle handle) override {
        const auto it = open_.find(handle);
        if (it == open_.end()) {
            ForwardingHost::Close(handle);
            return;
        }
        Release(static_cast<int>(handle), it->second);
        open_.erase(it);
    }

    std::optional<std::size_t> ReadAt(HostHandle file, std::uint64_t offset,
                                      std::span<std::uint8_t> data) override {
        if (!open_.contains(file)) {
            return ForwardingHost::ReadAt(file, offset, data);
        }
        // Data goes through the block node's descriptor, not the sg node.
        return ReadFullAt(static_cast<int>(file), offset, data);
    }

    bool WriteAt(HostHandle file, std::uint64_t offset,
                 std::span<const std::uint8_t> data) override {
        if (!open_.contains(file)) {
            return ForwardingHost::WriteAt(file, offset, data);
        }
        return WriteFullAt(static_cast<int>(file), offset, data);
    }

    std::optional<std::uint64_t> FileSize(HostHandle file) override {
        if (!open_.contains(file)) {
            return ForwardingHost::FileSize(file);
        }
        // For a unit this is the byte size reported by the block layer, or the file size when the
        // node is a regular file.
        return UnitBytes(static_cast<int>(file));
    }

    ScsiOutcome ScsiPassThrough(HostHandle drive, const ScsiCommand& command) override {
        ScsiOutcome outcome;
        const auto it = open_.find(drive);
        if (it == open_.end()) {
            outcome.osError = kErrorInvalidHandle;
            return outcome;
        }
        // An empty CDB or one longer than 16 bytes is rejected, as is a buffer larger than an
        // unsigned int, the type of the SG_IO transfer length.
        if (command.cdb.empty() || command.cdb.size() > kMaxCdbBytes ||
            command.data.size() > UINT_MAX) {
            outcome.osError = kErrorInvalidParameter;
            return outcome;
        }
        // The sense buffer starts zeroed and is handed to the request, so the outcome reads
        // whatever sense data the device returned.
        std::uint8_t sense[kSenseLength] = {};
        sg_io_hdr_t request = BuildSgIoRequest(command, sense);
        const Entry& e = it->second;
        const int result =
            transport_.Submit(e.CommandNode(), e.CommandFd(static_cast<int>(drive)), request);
        // errno is read immediately after Submit, before NoteRefusal or anything else can
        // overwrite it.
        const int error = result == 0 ? 0 : errno;
        if (error != 0) {
            NoteRefusal(e.CommandNode(), error);
        }
        return SgIoOutcome(result, error, request, command);
    }

    std::optional<StorageBus> QueryBusType(HostHandle drive) override {
        const Entry* e = Find(drive);
        if (e == nullptr) {
            return std::nullopt;
        }
        // Every unit that is not USB is reported as SCSI.
        return e->unit.usb ? kBusUsb : kBusScsi;
    }

    bool ControlVolume(HostHandle volume, VolumeOp op) override {
        Entry* e = Find(volume);
        if (e == nullptr) {
            return false;
        }
        switch (op) {
            case VolumeOp::kLock: {
                // Only one lock per entry: a second kLock fails without opening another
                // descriptor, and kUnlock without a lock fails too.
                if (e->exclusive >= 0) {
                    return false;
                }
                // An exclusive open fails with EBUSY while the kernel holds the unit (mounted).
                e->exclusive =
                    ::open(e->unit.node.c_str(), O_RDONLY | O_EXCL | O_NONBLOCK | O_CLOEXEC);
                return e->exclusive >= 0;
            }
            case VolumeOp::kUnlock:
                if (e->exclusive < 0) {
                    return false;
                }
                ::close(std::exchange(e->exclusive, -1));
                return true;
            case VolumeOp::kDismount:
                // Dismount ignores whether the volume is locked and unmounts every mount of the
                // unit and its partitions.
                return Unmount(e->unit);
        }
        return false;
    }

    std::optional<PartitionInfo> GetPartitionInfo(HostHandle drive) override {
        const Entry* e = Find(drive);
        if (e == nullptr) {
            return std::nullopt;
        }
        const auto bytes = UnitBytes(static_cast<int>(drive));
        // A size of zero, as well as an unknown size, yields nullopt.
        if (!bytes || *bytes == 0) {
            return std::nullopt;  // a unit without medium (a closed secure unit) shows nothing
        }
        const PartitionInfo whole{0, *bytes, 0, 0, 0, false, e->volume};
        // Disk opens and CD volumes describe the whole unit; only a volume opened by letter on a
        // non-CD unit looks at the partition table.
        if (!e->volume || e->unit.cdRom()) {
            return whole;
        }
        // Partition 1 of the sector-0 table when that slot is used, the whole unit when it is
        // empty, and nullopt when sector 0 cannot be read in full.
        return VolumePartition(Layout(static_cast<int>(drive)), whole);
    }

    std::optional<std::vector<PartitionInfo>> GetDriveLayout(HostHandle drive) override {
        // nullopt covers both an unknown handle and an unreadable sector 0; a sector without the
        // signature still yields entries, all empty.
        return Find(drive) == nullptr ? std::nullopt : Layout(static_cast<int>(drive));
    }

    bool UpdateDiskProperties(HostHandle drive) override {
        // BLKRRPART asks the kernel to re-read the partition table; the kernel refuses while
        // partitions of the unit are in use.
        return Find(drive) != nullptr && ::ioctl(static_cast<int>(drive), BLKRRPART) == 0;
    }

    std::uint32_t LogicalDriveMask() override {
        std::uint32_t mask = 0;
        for (const BlockUnit& unit : ScanBlockUnits(roots_, letters_)) {
            if (unit.letter != 0) {
                // Letters run from C to Z, so bit n stands for the letter 'A' + n; unit E sets 1
                // << 4, that is 0x10.
                mask |= 1u << (unit.letter - 'A');
            }
        }
        return mask;
    }

    DriveType GetDriveType(char16_t letter) override {
        // Lower-case letters are mapped to upper case; a letter with no unit, including one never
        // given, yields kDriveNoRootDir.
        if (letter >= u'a' && letter <= u'z') {
            letter = static_cast<char16_t>(letter - u'a' + u'A');
        }
        for (const BlockUnit& unit : ScanBlockUnits(roots_, letters_)) {
            if (unit.letter != 0 && static_cast<char16_t>(unit.letter) == letter) {
                return unit.type;
            }
        }
        return kDriveNoRootDir;
    }

    std::vector<std::u16string> PartitionNodes(HostHandle drive) override {
        const Entry* e = Find(drive);
        if (e == nullptr) {
            return {};
        }
        // Read afresh: a re-read partition table shows in sysfs at once.
        const std::vector<BlockUnit> units = ScanBlockUnits(roots_, letters_);
        // The unit is matched by kernel name because the Entry's BlockUnit was copied at open time
        // and holds the partitions as they were then.
        const auto it = std::find_if(units.begin(), units.end(),
                                     [&](const BlockUnit& u) { return u.name == e->unit.name; });
        if (it == units.end()) {
            return {};
        }
        std::vector<std::u16string> nodes;
        for (const BlockPartition& p : it->partitions) {
            nodes.push_back(FromUtf8(p.node.string()));
        }
        // A unit with no partitions but with a nonzero size is given as a single node; a unit
        // without medium yields an empty list.
        if (nodes.empty() && it->sectors != 0) {
            nodes.push_back(FromUtf8(it->node.string()));  // a file system on the whole unit
        }
        return nodes;
    }

    bool PassThroughPrivilegeMissing() override { return privilegeMissing_; }
    std::optional<PassThroughRefusal> FirstPassThroughRefusal() override { return firstRefusal_; }

    std::optional<RegistryValue> ReadRegistryValue(std::u16string_view keyPath,
                                                   std::u16string_view valueName) override {
        return Registry().Value(keyPath, valueName);
    }
    std::optional<std::vector<std::u16string>> RegistrySubkeys(
        std::u16string_view keyPath) override {
        return Registry().Subkeys(keyPath);
    }

    OsVersion GetVersion(bool extended) override {
        OsVersion v;
        v.ok = true;
        v.platformId = kPlatformNt;
        v.major = kShownMajorVersion;
        // The product type is filled only for the extended query; the minor version keeps
        // OsVersion's default.
        v.productType = extended ? kProductWorkstation : 0;
        return v;
    }

  private:
    static constexpr std::size_t kMaxCdbBytes = 16;

    // Pointers refer to elements of `units`, so the result is valid only while that vector lives;
    // the order is the scan order.
    static std::vector<const BlockUnit*> Disks(const std::vector<BlockUnit>& units) {
        std::vector<const BlockUnit*> disks;
        for (const BlockUnit& unit : units) {
            if (!unit.cdRom()) {
                disks.push_back(&unit);
            }
        }
        return disks;
    }

    Entry* Find(HostHandle handle) {
        const auto it = open_.find(handle);
        return it == open_.end() ? nullptr : &it->second;
    }

    // The descriptor returned is both the handle and the key into open_; a failed open records
    // only permission refusals and maps errno to the library's device error.
    OpenResult OpenUnit(const BlockUnit& unit, bool volume, std::uint32_t access) {
        // Without O_NONBLOCK a unit without medium (a closed secure unit, an empty CD drive)
        // could not be opened at all, and commands are what opens it.
        const int common = O_NONBLOCK | O_CLOEXEC;
        const bool write = (access & kAccessWrite) != 0;
        int fd = ::open(unit.node.c_str(), common | (write ? O_RDWR : O_RDONLY));
        // Write access that fails with EROFS is retried once read-only, so the handle still opens
        // and a later write fails instead.
        if (fd < 0 && write && errno == EROFS) {
            fd = ::open(unit.node.c_str(), common | O_RDONLY);  // a CD unit opens read-only
        }
        if (fd < 0) {
            const int error = errno;
            if (PermissionRefused(error)) {
                NoteRefusal(unit.node, error);
            }
            return {kInvalidHandle, DeviceErrorFromErrno(error)};
        }
        Entry entry{unit, volume};
        // The kernel's command filter lets vendor opcodes through an sg node opened read-write
        // without CAP_SYS_RAWIO; it applies the filter to every block node open.
        if (!unit.sgNode.empty()) {
            // If the sg node fails for a reason other than permission, entry.sg stays -1 and
            // commands go through the block node; a permission failure closes the block descriptor
            // and fails the whole open.
            entry.sg = ::open(unit.sgNode.c_str(), common | O_RDWR);
            if (entry.sg < 0 && PermissionRefused(errno)) {
                const int error = errno;
                NoteRefusal(unit.sgNode, error);
                ::close(fd);
                return {kInvalidHandle, DeviceErrorFromErrno(error)};
            }
        }
        // No earlier entry can share the key while it is open, because open_ is keyed by a
        // descriptor the kernel just returned.
        open_[fd] = entry;
        return {fd, kErrorNone};
    }

    // A refused open or request: the first is kept to be named, and a refusal for want of
    // permission or privilege is noted.
    void NoteRefusal(const std::filesystem::path& node, int error) {
        // privilegeMissing_ only ever goes from false to true, and firstRefusal_ keeps the first
        // refusal for the life of the host.
        if (PermissionRefused(error)) {
            privilegeMissing_ = true;
        }
        if (!firstRefusal_) {
            firstRefusal_ = PassThroughRefusal{node.u16string(), FromUtf8(std::strerror(error))};
        }
    }

    // Closes the lock and sg descriptors before the block descriptor that serves as the handle;
    // entries with -1 are skipped.
    static void Release(int fd, Entry& entry) {
        if (entry.exclusive >= 0) {
            ::close(entry.exclusive);
        }
        if (entry.sg >= 0) {
            ::close(entry.sg);
        }
        ::close(fd);
    }

    // BLKGETSIZE64 gives a block device's size in bytes; a regular file answers with its st_size,
    // and anything else yields nullopt.
    std::optional<std::uint64_t> UnitBytes(int fd) {
        std::uint64_t bytes = 0;
        if (::ioctl(fd, BLKGETSIZE64, &bytes) == 0) {
            return bytes;
        }
        struct stat info {};
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
            return static_cast<std::uint64_t>(info.st_size);  // an image standing in for a unit
        }
        return std::nullopt;
    }

    // The partition table in sector 0; nullopt when the sector cannot be read whole.
    static std::optional<std::vector<PartitionInfo>> Layout(int fd) {
        std::vector<std::uint8_t> sector(kSectorSize);
        // Reads exactly kSectorSize bytes at offset 0; a short read gives nullopt rather than
        // parsing a partial sector.
        const auto read = ReadFullAt(fd, 0, sector);
        if (!read || *read != sector.size()) {
            return std::nullopt;
        }
        return ParsePartitionTable(sector);
    }

    // Unmounts every mount of the unit or its partitions, the latest first.
    static bool Unmount(const BlockUnit& unit) {
        // Device numbers are gathered from sysfs and from the node's st_rdev, so a mount is found
        // even when one of the two sources is missing.
        std::set<dev_t> devices;
        if (unit.device) {
            devices.insert(*unit.device);
        }
        struct stat info {};
        if (::stat(unit.node.c_str(), &info) == 0 && S_ISBLK(info.st_mode)) {
            devices.insert(info.st_rdev);
        }
        for (const BlockPartition& p : unit.partitions) {
            if (p.device) {
                devices.insert(*p.device);
            }
        }
        std::vector<Mount> mounts = CurrentMounts();
        bool ok = true;
        // The mount list is walked from the end so that later mounts, such as ones nested inside a
        // unit's file system, come off before those beneath them. A failure does not stop the
        // walk; any failure makes the result false, and a unit with no mounts returns true.
        for (auto it = mounts.rbegin(); it != mounts.rend(); ++it) {
            if (devices.contains(it->device) && ::umount2(it->mountPoint.c_str(), 0) != 0) {
                ok = false;  // busy: a process uses the file system
            }
        }
        return ok;
    }

    // The store is rebuilt from a fresh scan on each registry query, so its keys follow the units
    // present at that moment.
    RegistryStore Registry() {
        RegistryStore store;
        store.Make(kMountedDevicesKey);
        store.Make(std::u16string(kEnumKey) + u"USB");
        store.Make(std::u16string(kEnumKey) + u"USBSTOR");
        const std::vector<BlockUnit> units = ScanBlockUnits(roots_, letters_);
        // Units are grouped by USB path, so a device with several LUNs becomes one USB device with
        // several storage units.
        std::map<std::string, std::vector<const BlockUnit*>> devices;  // by USB path
        std::vector<std::string> disks;
        for (const BlockUnit& unit : units) {
            if (unit.usb) {
                devices[unit.usbPath].push_back(&unit);
            }
            if (!unit.cdRom()) {
                // The disk list covers every non-CD unit, USB or not, in scan order; non-USB disks
                // get an instance built from their INQUIRY texts and kernel name.
                disks.push_back(unit.usb
                                    ? UsbStorInstance(StorageUnit(unit))
                                    : "SCSI\\Disk&Ven_" + StorageIdText(unit.vendor) + "&Prod_" +
                                          StorageIdText(unit.model) + "\\" + unit.name);
            }
        }
        for (const auto& [path, members] : devices) {
            std::vector<UsbStorageUnit> storage;
            for (const BlockUnit* unit : members) {
                storage.push_back(StorageUnit(*unit));
                if (unit->letter != 0) {
                    AddUsbStorageMount(store, unit->letter, storage.back());
                }
            }
            const BlockUnit& first = *members.front();
            // Units are sorted by path and then LUN, so the front member is the device's lowest
            // LUN and supplies the vendor id, product id and serial.
            AddUsbStorageDevice(store, first.vid, first.pid, storage.front().serial, storage);
        }
        SetDiskList(store, disks);
        return store;
    }

    static UsbStorageUnit StorageUnit(const BlockUnit& unit) {
        UsbStorageUnit storage;
        storage.cdRom = unit.cdRom();
        storage.vendor = unit.vendor;
        storage.product = unit.model;
        storage.revision = unit.revision;
        // A device without a serial number gets its USB path, as Windows makes up an instance.
        storage.serial = unit.serial.empty() ? unit.usbPath : unit.serial;
        storage.lun = unit.lun;
        return storage;
    }

    Roots roots_;
    // Lives as long as the host, so a unit keeps its letter across every scan this host makes.
    LetterBook letters_;
    SgIoTransport& transport_;
    // Only units opened through OpenUnit appear here; every other handle belongs to the inner
    // host.
    std::map<HostHandle, Entry> open_;
    bool privilegeMissing_ = false;
    std::optional<PassThroughRefusal> firstRefusal_;
};

}  // namespace

// The returned host holds references to `inner` and `transport` and copies in `roots`.
std::unique_ptr<Host> MakeLinuxHost(Host& inner, Roots roots, SgIoTransport& transport) {
    return std::make_unique<LinuxHost>(inner, std::move(roots), transport);
}

}  // namespace kvx::linux_host
