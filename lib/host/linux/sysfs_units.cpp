/*
 * Builds the list of SCSI block units ("sd*" and "sr*") by reading sysfs attribute files under the
 * configured roots. For each unit it follows the canonical "device" link to the SCSI device to
 * read INQUIRY texts, the LUN and the sg node, then walks up that path to the USB device for its
 * ids and serial. Partitions come from the unit's own subdirectories. ScanBlockUnits sorts USB
 * units first, in numeric USB path order, and then lets LetterBook hand out letters in that order.
 */
#include "host/linux/sysfs_units.h"

#include <sys/sysmacros.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <tuple>

namespace kvx::linux_host {
namespace {

namespace fs = std::filesystem;

// The first line of a sysfs attribute, without surrounding blanks; empty when it is missing.
std::string Attribute(const fs::path& path) {
    // A missing file leaves the stream failed and line empty, so the result is empty; "  abc \n"
    // becomes "abc".
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    const auto first = line.find_first_not_of(" \t\r\n");
    const auto last = line.find_last_not_of(" \t\r\n");
    return first == std::string::npos ? std::string() : line.substr(first, last - first + 1);
}

std::optional<std::uint64_t> Number(std::string_view text, int base = 10) {
    std::uint64_t n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n, base);
    // Empty text and trailing characters are both rejected, so "12x" and "" give nullopt; base 16
    // reads "1a2b" as 0x1a2b.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return n;
}

std::uint64_t NumberOr(const fs::path& path, std::uint64_t fallback, int base = 10) {
    return Number(Attribute(path), base).value_or(fallback);
}

// The numbers in a USB device name, "2-1.10" = {2, 1, 10}, so that ports sort as numbers.
std::vector<std::uint64_t> PathKey(std::string_view name) {
    std::vector<std::uint64_t> key;
    std::size_t at = 0;
    while (at < name.size()) {
        // Dashes, dots and colons all split the name; a part that is not a number counts as 0, and
        // an empty path gives an empty key, which sorts first.
        const std::size_t end = name.find_first_of("-.:", at);
        key.push_back(Number(name.substr(at, end - at)).value_or(0));
        at = end == std::string_view::npos ? name.size() : end + 1;
    }
    return key;
}

// LUN of a SCSI device named "host:channel:target:lun".
unsigned LunOf(const std::string& scsiName) {
    // "6:0:0:1" gives LUN 1; a name without a colon, or with a non-numeric tail, gives 0.
    const std::size_t colon = scsiName.rfind(':');
    return colon == std::string::npos
               ? 0
               : static_cast<unsigned>(Number(scsiName.substr(colon + 1)).value_or(0));
}

std::vector<BlockPartition> Partitions(const fs::path& blockDir, const std::string& unit,
                                       const fs::path& devfs) {
    std::vector<BlockPartition> partitions;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(blockDir, ec)) {
        const std::string name = entry.path().filename().string();
        // Sysfs places a disk's partitions as subdirectories named after the disk, such as sdc1
        // under sdc; only those with a "partition" file count.
        if (!name.starts_with(unit) || !fs::exists(entry.path() / "partition", ec)) {
            continue;
        }
        BlockPartition p;
        p.name = name;
        p.node = devfs / name;
        p.number = static_cast<unsigned>(NumberOr(entry.path() / "partition", 0));
        p.startSector = NumberOr(entry.path() / "start", 0);
        p.sectors = NumberOr(entry.path() / "size", 0);
        p.device = ParseDeviceNumber(Attribute(entry.path() / "dev"));
        partitions.push_back(std::move(p));
    }
    // Sorting by partition number replaces directory order, so sdc2 follows sdc1 whatever the
    // listing order.
    std::sort(partitions.begin(), partitions.end(),
              [](const BlockPartition& a, const BlockPartition& b) { return a.number < b.number; });
    return partitions;
}

// Fills the USB facts from the device path: the component after the USB interface's parent.
void ReadUsbFacts(const fs::path& devicePath, BlockUnit& unit) {
    fs::path usbDevice;
    // The walk stops at the first interface name found, or at the root, where parent_path returns
    // the path itself.
    for (fs::path at = devicePath; at.has_relative_path() && at != at.parent_path();
         at = at.parent_path()) {
        if (IsUsbInterfaceName(at.filename().string())) {
            // The interface's parent is the USB device, such as ".../2-1.4" above "2-1.4:1.0"; its
            // directory name becomes usbPath.
            usbDevice = at.parent_path();
            break;
        }
    }
    if (usbDevice.empty()) {
        return;
    }
    unit.usb = true;
    unit.usbPath = usbDevice.filename().string();
    unit.vid = static_cast<std::uint16_t>(NumberOr(usbDevice / "idVendor", 0, 16));
    unit.pid = static_cast<std::uint16_t>(NumberOr(usbDevice / "idProduct", 0, 16));
    unit.serial = Attribute(usbDevice / "serial");
}

// The unit's sg node: the one entry "sgN" of <scsi device>/scsi_generic.
fs::path SgNode(const fs::path& scsiDevice, const fs::path& devfs) {
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(scsiDevice / "scsi_generic", ec)) {
        const std::string name = e.path().filename().string();
        // Only "sg" followed by at least one digit qualifies, and the first match is taken.
        if (name.starts_with("sg") && name.size() > 2 &&
            name.find_first_not_of("0123456789", 2) == std::string::npos) {
            return devfs / name;
        }
    }
    return {};
}

std::optional<BlockUnit> ReadUnit(const Roots& roots, const fs::path& blockDir) {
    BlockUnit unit;
    unit.name = blockDir.filename().string();
    if (!unit.name.starts_with("sd") && !unit.name.starts_with("sr")) {
        return std::nullopt;
    }
    std::error_code ec;
    // A unit whose "device" link cannot be resolved is dropped.
    const fs::path device = fs::canonical(blockDir / "device", ec);
    if (ec) {
        return std::nullopt;  // not a SCSI unit
    }
    unit.node = roots.devfs / unit.name;
    unit.sgNode = SgNode(device, roots.devfs);
    unit.lun = LunOf(device.filename().string());
    unit.vendor = Attribute(device / "vendor");
    unit.model = Attribute(device / "model");
    unit.revision = Attribute(device / "rev");
    // A missing or unreadable "type" gives 0, so cdRom() then relies on the "sr" name.
    unit.peripheralType = static_cast<unsigned>(NumberOr(device / "type", 0));
    unit.removable = NumberOr(blockDir / "removable", 0) != 0;
    unit.sectors = NumberOr(blockDir / "size", 0);
    unit.device = ParseDeviceNumber(Attribute(blockDir / "dev"));
    unit.partitions = Partitions(blockDir, unit.name, roots.devfs);
    ReadUsbFacts(device, unit);
    return unit;
}

}  // namespace

Roots Roots::FromEnvironment() {
    Roots roots;
    // Unset or empty variables leave the defaults /sys and /dev.
    if (const char* sysfs = std::getenv("KVX_SYSFS"); sysfs != nullptr && *sysfs != '\0') {
        roots.sysfs = sysfs;
    }
    if (const char* devfs = std::getenv("KVX_DEVFS"); devfs != nullptr && *devfs != '\0') {
        roots.devfs = devfs;
    }
    return roots;
}

bool IsUsbInterfaceName(std::string_view name) {
    // <bus>-<port>[.<port>...]:<configuration>.<interface>
    const std::size_t dash = name.find('-');
    const std::size_t colon = name.find(':');
    // The bus number must come before the dash and at least one character must separate the dash
    // from the colon; "1-0:1.0" passes, while "usb2" and "2-1.4" fail.
    if (dash == std::string_view::npos || colon == std::string_view::npos || dash == 0 ||
        colon < dash + 2 || !Number(name.substr(0, dash))) {
        return false;
    }
    const std::string_view ports = name.substr(dash + 1, colon - dash - 1);
    const std::string_view config = name.substr(colon + 1);
    const std::size_t dot = config.find('.');
    const bool portsOk = std::all_of(ports.begin(), ports.end(),
                                     [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
    // Ports may hold only digits and dots, and the part after the colon must be two numbers joined
    // by a dot.
    return portsOk && dot != std::string_view::npos && Number(config.substr(0, dot)) &&
           Number(config.substr(dot + 1));
}

std::optional<dev_t> ParseDeviceNumber(std::string_view text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    const auto major = Number(text.substr(0, colon));
    const auto minor = Number(text.substr(colon + 1));
    if (!major || !minor) {
        return std::nullopt;
    }
    // "8:32" gives makedev(8, 32); a missing colon or a non-numeric part gives nullopt.
    return makedev(static_cast<unsigned>(*major), static_cast<unsigned>(*minor));
}

void LetterBook::Assign(std::vector<BlockUnit>& units) {
    for (BlockUnit& unit : units) {
        // Non-USB units keep letter 0 and type kDriveUnknown.
        if (!unit.usb) {
            continue;
        }
        // The same device at the same place (a replug) is the same unit; another device that
        // comes to that place is not.
        const std::string key = unit.usbPath + '/' + std::to_string(unit.lun) + '/' +
                                std::to_string(unit.vid) + ':' + std::to_string(unit.pid) + '/' +
                                unit.serial;
        auto it = given_.find(key);
        if (it == given_.end()) {
            // Once Z has been given, new units get no letter and keep letter 0, while units
            // already in given_ keep theirs.
            if (next_ > kLastLetter) {
                continue;
            }
            it = given_.emplace(key, next_++).first;
        }
        unit.letter = it->second;
        // The type is set only for units that hold a letter, CD first, then removable, then fixed.
        unit.type = unit.cdRom() ? kDriveCdRom : unit.removable ? kDriveRemovable : kDriveFixed;
    }
}

std::vector<BlockUnit> ScanBlockUnits(const Roots& roots, LetterBook& letters) {
    std::vector<BlockUnit> units;
    std::error_code ec;
    // If the block directory cannot be read, ec is set and the list is empty.
    for (const auto& entry : fs::directory_iterator(roots.sysfs / "block", ec)) {
        if (auto unit = ReadUnit(roots, entry.path())) {
            units.push_back(std::move(*unit));
        }
    }
    std::sort(units.begin(), units.end(), [](const BlockUnit& a, const BlockUnit& b) {
        // false sorts before true, so USB units come first; units with equal paths sort by LUN,
        // and non-USB units, all with an empty path key, sort by LUN and then by name.
        return std::make_tuple(!a.usb, PathKey(a.usbPath), a.lun, a.name) <
               std::make_tuple(!b.usb, PathKey(b.usbPath), b.lun, b.name);
    });
    // Letters are assigned after sorting, so among units new to the book the lower USB path gets
    // the earlier letter.
    letters.Assign(units);
    return units;
}

}  // namespace kvx::linux_host
