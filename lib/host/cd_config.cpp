/*
 * Searches CD-ROM units C through Z for a configuration file in the root directory of their ISO
 * 9660 volume. FindCdConfig opens each unit present in the drive mask and wraps its handle in a
 * block reader that splits reads into READ(10) commands of at most kCdReadBlocks blocks.
 * CdConfigIn then takes the first non-directory root entry whose name ends with kConfigSuffix. The
 * first unit that yields a file wins, and its letter is filled in afterwards.
 */
#include "host/cd_config.h"

#include <algorithm>

namespace kvx {
namespace {

constexpr std::uint8_t kRead10 = 0x28;
constexpr std::size_t kRead10Length = 10;
constexpr char16_t kFirstLetter = u'C';
constexpr char16_t kLastLetter = u'Z';
// A unit reports a power-on or medium change once, as a UNIT ATTENTION to the next command; the
// command is then sent again.
constexpr std::uint8_t kSenseKeyUnitAttention = 0x06;
constexpr std::uint8_t kSenseKeyMask = 0x0F;
constexpr std::uint8_t kStatusCheckCondition = 0x02;
constexpr int kAttentionRetries = 3;

bool EndsWithConfigSuffix(const std::string& name) {
    // The length excludes the array's terminating zero.
    constexpr std::size_t kLength = sizeof kConfigSuffix - 1;
    if (name.size() < kLength) {
        return false;
    }
    // Only the name side is upper-cased, and only ASCII a to z, so the suffix is compared as
    // written.
    return std::equal(name.end() - kLength, name.end(), kConfigSuffix, [](char a, char b) {
        return (a >= 'a' && a <= 'z' ? static_cast<char>(a - 'a' + 'A') : a) == b;
    });
}

bool ReadBlocks(Host& host, HostHandle drive, std::uint32_t first, std::span<std::uint8_t> data) {
    // The block count comes from the span size; it is stored in 16 bits at bytes 7 and 8, and
    // CdUnitReader keeps each chunk to kCdReadBlocks blocks.
    const std::uint32_t count = static_cast<std::uint32_t>(data.size() / iso9660::kBlockSize);
    std::uint8_t cdb[kRead10Length] = {kRead10};
    // The first block goes big-endian into bytes 2 to 5, per the READ(10) layout.
    cdb[2] = static_cast<std::uint8_t>(first >> 24);
    cdb[3] = static_cast<std::uint8_t>(first >> 16);
    cdb[4] = static_cast<std::uint8_t>(first >> 8);
    cdb[5] = static_cast<std::uint8_t>(first);
    cdb[7] = static_cast<std::uint8_t>(count >> 8);
    cdb[8] = static_cast<std::uint8_t>(count);
    // One first send plus up to kAttentionRetries re-sends, 4 sends at most; a unit attention
    // still pending after the last send returns false, because its status is not 0.
    for (int attempt = 0;; ++attempt) {
        const ScsiOutcome outcome =
            host.ScsiPassThrough(drive, ScsiCommand{cdb, data, DataDirection::kIn});
        const bool attention = outcome.sent && outcome.scsiStatus == kStatusCheckCondition &&
                               (outcome.sense[2] & kSenseKeyMask) == kSenseKeyUnitAttention;
        if (!attention || attempt == kAttentionRetries) {
            // Success needs GOOD status and a full transfer; a short read counts as failure.
            return outcome.sent && outcome.scsiStatus == 0 && outcome.transferred == data.size();
        }
    }
}

}  // namespace

iso9660::BlockReader CdUnitReader(Host& host, HostHandle drive) {
    return [&host, drive](std::uint32_t first, std::span<std::uint8_t> blocks) {
        // An empty span or one that is not a whole number of blocks is refused before anything is
        // sent.
        if (blocks.empty() || blocks.size() % iso9660::kBlockSize != 0) {
            return false;
        }
        for (std::size_t at = 0; at < blocks.size();) {
            const std::size_t n =
                std::min<std::size_t>(blocks.size() - at, kCdReadBlocks * iso9660::kBlockSize);
            // The byte offset becomes a block offset: with first 100 and at equal to 2 blocks'
            // bytes, the chunk starts at block 102.
            const auto block = static_cast<std::uint32_t>(at / iso9660::kBlockSize);
            // first + block < first catches a 32-bit block number that wraps past the end.
            if (first + block < first ||
                !ReadBlocks(host, drive, first + block, blocks.subspan(at, n))) {
                return false;
            }
            at += n;
        }
        return true;
    };
}

std::optional<CdConfigFile> CdConfigIn(const iso9660::BlockReader& read) {
    const auto volume = iso9660::ReadVolume(read);
    if (!volume) {
        return std::nullopt;
    }
    const auto entries = iso9660::ReadRootDirectory(read, *volume);
    if (!entries) {
        return std::nullopt;
    }
    for (const iso9660::Entry& entry : *entries) {
        // Directories and names without the suffix are skipped; so is a file ReadFile cannot
        // return within kMaxCdConfigBytes, and the search goes on.
        if (entry.directory || !EndsWithConfigSuffix(entry.name)) {
            continue;
        }
        const auto bytes = iso9660::ReadFile(read, entry, kMaxCdConfigBytes);
        if (!bytes) {
            continue;
        }
        // The letter stays 0 here; FindCdConfig sets it.
        return CdConfigFile{0, entry.name, std::string(bytes->begin(), bytes->end())};
    }
    return std::nullopt;
}

std::optional<CdConfigFile> FindCdConfig(Host& host) {
    const std::uint32_t mask = host.LogicalDriveMask();
    for (char16_t letter = kFirstLetter; letter <= kLastLetter; ++letter) {
        // Bit (letter - 'A') of the mask marks a present unit; E is bit 4.
        if ((mask >> (letter - u'A') & 1U) == 0 || host.GetDriveType(letter) != kDriveCdRom) {
            continue;
        }
        // This is the raw volume name, "\\.\E:" for unit E.
        const std::u16string volume = std::u16string(u"\\\\.\\") + letter + u':';
        const OpenResult unit = host.Open(volume, kAccessRead, kShareRead | kShareWrite);
        if (unit.handle == kInvalidHandle) {
            continue;
        }
        auto found = CdConfigIn(CdUnitReader(host, unit.handle));
        // The handle is closed before the result is checked, whether or not a file was found.
        host.Close(unit.handle);
        if (found) {
            found->letter = letter;
            return found;
        }
    }
    return std::nullopt;
}

}  // namespace kvx
