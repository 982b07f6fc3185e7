/*
 * Asks the bridge which medium it carries and how many sectors it has, and fills a MediumInfo for
 * callers that lay out the data block and partitions. GetHddInfo reads the capability word through
 * a 4-byte little-endian vendor reply. When the extended bit is set, it also reads the extended
 * word, which carries the AES-engine bit. The sector count then comes from a vendor reply for
 * flash, or from ATA IDENTIFY data for a hard disk, whose serial field also becomes
 * state.uniqueId. Each failure records an error code in the caller's byte and logs the step.
 */
#include "security/hdd_info.h"
#include "frame/errors.h"

#include <cstring>

#include "crypto/wipe.h"
#include "frame/export_frame.h"
#include "frame/os_type.h"
#include "frame/request_text.h"
#include "transport/direction.h"
#include "transport/vendor.h"

namespace kvx {
namespace {

constexpr char16_t kSection[] = u"qdaGetHDDInfo()";
constexpr char16_t kExtSection[] = u"qdaGetHDDInfo";
constexpr std::uint8_t kAtaIdentify = 0xEC;
constexpr std::size_t kSerialAt = 20;

std::uint32_t Le32(const std::uint8_t* b) {
    return std::uint32_t{b[0]} | (std::uint32_t{b[1]} << 8) | (std::uint32_t{b[2]} << 16) |
           (std::uint32_t{b[3]} << 24);
}

// IDENTIFY data is 16-bit words stored low byte first; word n sits at bytes 2n and 2n+1.
std::uint16_t Word(const std::uint8_t* identify, std::size_t word) {
    return static_cast<std::uint16_t>(identify[2 * word] | (identify[2 * word + 1] << 8));
}

// The reply's four bytes are read little-endian; a refused command gives nullopt.
std::optional<std::uint32_t> ReadWord(DeviceState& state, std::uint8_t subCommand) {
    std::uint8_t reply[4];
    if (!SendVendor(state, VendorCdb(subCommand), reply, sizeof reply, kDirIn)) {
        return std::nullopt;
    }
    return Le32(reply);
}

// Total sectors from the ATA IDENTIFY data; nullopt for a medium over 2 TiB.
std::optional<std::uint32_t> AtaTotalSectors(const std::uint8_t* identify) {
    // Words 102 and 103 hold the top half of the 48-bit sector count, so any bit there means the
    // count does not fit in 32 bits.
    if (Word(identify, 102) != 0 || Word(identify, 103) != 0) {
        return std::nullopt;
    }
    // Bit 10 of word 83 marks 48-bit addressing, in which case words 100-101 hold the count;
    // otherwise words 60-61 do. Example: low word 0x5000 and high word 0x0001 give 0x15000
    // sectors.
    const bool lba48 = (Word(identify, 83) & (1u << 10)) != 0;
    const std::size_t low = lba48 ? 100 : 60;
    return std::uint32_t{Word(identify, low)} | (std::uint32_t{Word(identify, low + 1)} << 16);
}

}  // namespace

std::optional<std::uint32_t> ReadCapabilities(DeviceState& state) {
    return ReadWord(state, kVendorGetCaps);
}

bool GetHddInfo(DeviceState& state, const DiagnosticLog& log, std::uint8_t& errorByte,
                MediumInfo& info) {
    GetOsType(state);
    // Hub mode reads through the side channel: only a missing drive outside it stops the query.
    if (LacksDriveHandle(state) && state.hubMode == kHubModeOff) {
        SetErrorOnce(errorByte, kErrNoDriveHandle);
        return false;
    }
    const std::optional<std::uint32_t> caps = ReadCapabilities(state);
    if (!caps) {
        SetErrorOnce(errorByte, kErrCapsFailed);
        log.WriteIn(kSection, u"PASSTHRU_GET_DEV_CAPS command failed", kFail);
        return false;
    }
    // Any medium without the flash bit is treated as a hard disk.
    const bool flash = (*caps & kCapFlash) != 0;
    info.mediaType = flash ? kMediaFlash : kMediaHardDisk;
    log.WriteIn(kSection, u"Media in the device", flash ? u"Flash Media" : u"HDD");
    // aesEngine is only ever set true here and never cleared, so when the bit is absent it keeps
    // the value the caller's MediumInfo held.
    if ((*caps & kCapExtended) != 0) {
        const std::optional<std::uint32_t> ext = ReadWord(state, kVendorGetExtCaps);
        if (!ext) {
            SetErrorOnce(errorByte, kErrExtCapsFailed);
            log.WriteIn(kExtSection, u"PASSTHRU_GETEXT_DEV_CAPS command failed", kFail);
            return false;
        }
        if ((*ext & kExtCapAesEngine) != 0) {
            info.aesEngine = true;
            log.WriteIn(kExtSection, u"AES support enabled", u"YES");
        }
    }
    log.WriteIn(kSection, u"Going to issue the IdentifyData Command", u"0xEC");

    std::optional<std::uint32_t> total;
    if (flash) {
        // The identifier of a flash device is not the block key; it comes from the data block.
        SecureWipe(state.uniqueId, sizeof state.uniqueId);
        VendorCdb cdb(kVendorIdentify);
        cdb.bytes[7] = 1;
        std::uint8_t reply[4];
        if (SendVendor(state, cdb, reply, sizeof reply, kDirIn)) {
            total = Le32(reply);
        }
    } else {
        VendorCdb cdb(kVendorIdentify);
        cdb.bytes[6] = kAtaIdentify;
        cdb.bytes[8] = 1;
        std::uint8_t identify[kSectorSize];
        if (SendVendor(state, cdb, identify, sizeof identify, kDirIn)) {
            // uniqueId is filled from byte 20 on, the ATA serial-number field, before the count is
            // checked, so it is set even when the count is rejected.
            std::memcpy(state.uniqueId, identify + kSerialAt, sizeof state.uniqueId);
            total = AtaTotalSectors(identify);
            if (total) {
                log.WriteIn(kSection, u"Total num of sectors", FormatText("0x%X", *total));
            }
        }
        // The serial field is the drive's identifier, a key.
        SecureWipe(identify, sizeof identify);
    }
    // Covers both a refused command and a count that AtaTotalSectors rejected.
    if (!total) {
        log.WriteIn(kSection, u"IdentifyData Command to the drive failed", kFail);
        SetErrorOnce(errorByte, kErrIdentifyFailed);
        return false;
    }
    log.WriteIn(kSection, u"Number of sectors in the Drive", FormatText("0x%x", *total));
    log.WriteIn(kSection, u"Size of a Sector in the Drive", FormatText("0x%x", kSectorSize));
    log.WriteIn(kSection, u"Size of the drive in MB", FormatText("0x%x", *total / kSectorsPerMb));
    // A medium with fewer sectors than kSectorsPerMb fails here without an error code, after the
    // size lines have been logged.
    if (*total < kSectorsPerMb) {
        return false;
    }
    // The size fields are set only on success, but mediaType and aesEngine may already be set when
    // the function returns false.
    info.sizeMb = *total / kSectorsPerMb;
    info.totalSectors = *total;
    info.sectorSize = kSectorSize;
    return true;
}

}  // namespace kvx
