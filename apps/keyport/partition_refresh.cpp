/*
 * Finds the device's disks among the physical drives and asks the host to re-read their
 * partitions. RefreshPartitions checks the configuration file and the host-system code, takes the
 * disk count from the registry and opens each numbered drive. DiskMatches first sends a 36-byte
 * INQUIRY and compares its vendor and product texts with each configuration entry. On a text match
 * it sends a 46-byte INQUIRY, whose bytes 42-45 hold the USB vendor and product numbers. Each
 * matching disk whose partition information can be read marks the result ok and adds its partition
 * nodes.
 */
#include "apps/keyport/partition_refresh.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

#include "common/program_names.h"
#include "frame/os_type.h"
#include "host/text.h"

namespace kvx::keyport {
namespace {

// Entries are read in index order, and the walk stops at the first index that lacks VID or PID, so
// any entries after a gap are never seen.
constexpr unsigned kModels = 11;  // configuration entries 0 to 10
// Character limits for reading the configuration values: ids, identity texts and the shared HDD
// text.
constexpr std::size_t kIdChars = 10;
constexpr std::size_t kIdentityChars = 100;
constexpr std::size_t kHddChars = 20;
constexpr unsigned kExtraDisks = 6;  // disks tried beyond the registry's count
constexpr std::uint32_t kMostDisks = 256;
// The two INQUIRY lengths: 36 for the standard vendor and product texts, 46 to reach the two USB
// numbers at bytes 42-45.
constexpr std::uint8_t kInquiryStandard = 36;
constexpr std::uint8_t kInquiryUsbIds = 46;
constexpr char16_t kDiskEnumKey[] = u"SYSTEM\\CURRENTCONTROLSET\\SERVICES\\DISK\\ENUM";

// Case-insensitive substring test after ASCII upper-casing; an empty wanted text never matches, so
// Contains(u"usb hdd", u"HDD") is true but Contains(u"usb hdd", u"") is false.
bool Contains(std::u16string_view text, std::u16string_view wanted) {
    return !wanted.empty() && UpperAscii(text).find(UpperAscii(wanted)) != std::u16string::npos;
}

// Widens each byte to one UTF-16 unit without trimming, so the space-padded INQUIRY fields keep
// their trailing spaces.
std::u16string AsciiField(const std::uint8_t* bytes, std::size_t n) {
    std::u16string text;
    for (std::size_t i = 0; i < n; ++i) {
        text.push_back(static_cast<char16_t>(bytes[i]));
    }
    return text;
}

// Four lower-case hex digits: id 0x1a2b gives "0x1a2b". Contains upper-cases both sides, so the
// case of the configured value does not matter.
std::u16string IdText(std::uint16_t id) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04x", static_cast<unsigned>(id));
    return FromUtf8(text);
}

// INQUIRY through the pass-through with a 10-byte command block; the data not sent stays zero.
bool Inquiry(Host& host, HostHandle disk, std::uint8_t length, std::span<std::uint8_t> data) {
    std::fill(data.begin(), data.end(), 0);
    const std::array<std::uint8_t, 10> cdb = {0x12, 0, 0, 0, length, 0, 0, 0, 0, 0};
    ScsiCommand command;
    command.cdb = cdb;
    // Only the first length bytes are offered for transfer, so a 36-byte request leaves bytes
    // 36-45 of a 46-byte buffer at zero.
    command.data = data.first(length);
    command.direction = DataDirection::kIn;
    command.timeoutSeconds = 20;
    const ScsiOutcome outcome = host.ScsiPassThrough(disk, command);
    if (!outcome.sent) {
        return false;
    }
    // A device that refused the command (any sense key but NO SENSE and RECOVERED ERROR)
    // answered nothing usable.
    const std::uint8_t senseKey = outcome.sense[2] & 0x0F;
    // A zero SCSI status passes. Otherwise the sense key, in the low nibble of sense byte 2,
    // decides: 0 or 1 pass, while a sense byte of 0x05 gives key 5 and fails.
    return outcome.scsiStatus == 0 || senseKey == 0 || senseKey == 1;
}

std::optional<std::uint32_t> DiskCount(Host& host) {
    const auto value = host.ReadRegistryValue(kDiskEnumKey, u"Count");
    // The value must be a DWORD of at least four bytes; the first four are read little-endian, so
    // 03 00 00 00 gives 3.
    if (!value || value->type != RegistryType::kDword || value->data.size() < 4) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(value->data[0]) |
           static_cast<std::uint32_t>(value->data[1]) << 8 |
           static_cast<std::uint32_t>(value->data[2]) << 16 |
           static_cast<std::uint32_t>(value->data[3]) << 24;
}

HostHandle OpenDisk(Host& host, std::uint32_t number) {
    const std::u16string name = u"\\\\.\\PhysicalDrive" + FromUtf8(std::to_string(number));
    // First tries read-write with shared read and write, then with shared read only; if both fail,
    // the invalid handle is returned as is.
    OpenResult disk = host.Open(name, kAccessRead | kAccessWrite, kShareRead | kShareWrite);
    if (disk.handle == kInvalidHandle) {
        disk = host.Open(name, kAccessRead | kAccessWrite, kShareRead);
    }
    return disk.handle;
}

// Whether one disk belongs to the device by any configuration entry.
bool DiskMatches(Host& host, HostHandle disk, const Config& config) {
    std::array<std::uint8_t, kInquiryUsbIds> data{};
    if (!Inquiry(host, disk, kInquiryStandard, data)) {
        return false;
    }
    // Standard INQUIRY layout: vendor text at bytes 8-15, product text at bytes 16-31.
    const std::u16string vendor = AsciiField(&data[8], 8);
    const std::u16string product = AsciiField(&data[16], 16);
    const auto read = [&](std::u16string_view key, std::size_t chars) {
        return config.Read(kVendorSection, key, chars);
    };
    // HDD is one value for all entries and is copied into each one.
    const std::u16string hdd = read(u"HDD", kHddChars);
    for (unsigned n = 0; n < kModels; ++n) {
        const std::u16string index = FromUtf8(std::to_string(n));
        DiskIdentity entry;
        entry.vid = read(u"VID" + index, kIdChars);
        entry.pid = read(u"PID" + index, kIdChars);
        if (entry.vid.empty() || entry.pid.empty()) {
            break;
        }
        entry.secVendor = read(u"SECVENDORSTR" + index, kIdentityChars);
        entry.secProduct = read(u"SECPRODUCTSTR" + index, kIdentityChars);
        entry.product = read(u"PRODUCTSTR" + index, kIdentityChars);
        entry.hdd = hdd;
        // An entry without PRODUCTSTR is skipped, although the text match itself does not use it.
        if (entry.product.empty() || !IdentityMatches(entry, vendor, product)) {
            continue;
        }
        std::array<std::uint8_t, kInquiryUsbIds> ids{};
        // The second, longer INQUIRY runs only after the texts match, once for each matching
        // entry.
        if (!Inquiry(host, disk, kInquiryUsbIds, ids)) {
            continue;
        }
        // Little-endian: byte 42 = 0x34 and byte 43 = 0x12 give 0x1234.
        const auto vendorId = static_cast<std::uint16_t>(ids[42] | ids[43] << 8);
        const auto productId = static_cast<std::uint16_t>(ids[44] | ids[45] << 8);
        if (UsbNumbersMatch(entry, vendorId, productId)) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool IdentityMatches(const DiskIdentity& entry, std::u16string_view vendor,
                     std::u16string_view product) {
    return Contains(vendor, entry.secVendor) &&
           (Contains(product, entry.hdd) || Contains(product, entry.secProduct));
}

bool UsbNumbersMatch(const DiskIdentity& entry, std::uint16_t vendorId, std::uint16_t productId) {
    // The formatted id must contain the configured text: productId 0x00a5 gives "0x00a5", which a
    // configured "00A5" matches after upper-casing.
    return vendorId != 0 && productId != 0 && Contains(IdText(productId), entry.pid) &&
           Contains(IdText(vendorId), entry.vid);
}

RefreshResult RefreshPartitions(Host& host, const Config& config, std::uint8_t hostSystem) {
    RefreshResult result;
    // A missing configuration file is the only case that is flagged; the other early returns leave
    // ok false with no nodes.
    if (!config.Exists()) {
        result.configMissing = true;
        return result;
    }
    if (!ui::IsNamedNtVersion(hostSystem)) {
        return result;
    }
    const auto count = DiskCount(host);
    if (!count || *count == 0) {
        return result;
    }
    // The registry's count is bounded so that a bogus value cannot make the walk endless.
    const std::uint32_t last = std::min<std::uint32_t>(*count, kMostDisks) + kExtraDisks - 1;
    // With a count of 3, drives 0 to 8 are tried; a count of 1000 is capped at 256, so drives 0 to
    // 261 are tried.
    for (std::uint32_t d = 0; d <= last; ++d) {
        const HostHandle disk = OpenDisk(host, d);
        // Drive numbers that do not open are skipped.
        if (disk == kInvalidHandle) {
            continue;
        }
        // A matching disk whose partition information cannot be read is left alone and does not
        // set ok.
        if (DiskMatches(host, disk, config) && host.GetPartitionInfo(disk)) {
            result.ok = true;
            // Windows 2000 needs nothing more; later systems re-read the disk's partition
            // table. The table on the medium is never rewritten.
            if (hostSystem != kWinVersion2000) {
                host.UpdateDiskProperties(disk);
            }
            const auto nodes = host.PartitionNodes(disk);
            // Nodes from every matching disk are appended in drive order.
            result.nodes.insert(result.nodes.end(), nodes.begin(), nodes.end());
        }
        // Every opened handle is closed, matched or not.
        host.Close(disk);
    }
    return result;
}

}  // namespace kvx::keyport
