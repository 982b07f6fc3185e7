/*
 * Parses an ISO 9660 image through a caller-supplied block reader. ReadVolume walks the
 * descriptors from block 16 to the primary one, which ParsePrimaryDescriptor turns into a Volume
 * holding the volume size and the root directory's place. ReadRootDirectory reads that directory,
 * and ParseDirectory splits it into entries through ParseRecord, whose bounds checks all use the
 * Volume. ReadFile then reads one entry's bytes. Malformed or unreadable data gives nullopt rather
 * than a partial answer.
 */
#include "host/iso9660.h"

#include <algorithm>
#include <cstring>

#include "host/byte_order.h"

namespace kvx::iso9660 {
namespace {

// The names of "." and "..".
constexpr std::uint8_t kSelfName = 0;
constexpr std::uint8_t kParentName = 1;

// Rounds up without adding kBlockSize - 1 first, so it cannot overflow: 0 gives 0, 2048 gives 1,
// 2049 gives 2.
std::uint32_t BlocksOf(std::uint32_t bytes) {
    return bytes / kBlockSize + (bytes % kBlockSize != 0 ? 1 : 0);
}

// Whether `bytes` from block `extent` lie inside the volume.
bool InsideVolume(std::uint32_t extent, std::uint32_t bytes, const Volume& volume) {
    // Empty data is always inside; otherwise the subtraction runs only after extent < blocks, so
    // it cannot underflow. With 100 blocks, extent 98 holds 4096 bytes but not 4097.
    return bytes == 0 || (extent < volume.blocks && BlocksOf(bytes) <= volume.blocks - extent);
}

// Cuts at the last ';' and then drops one trailing dot: "README.TXT;1" gives "README.TXT", and
// "FOO.;1" gives "FOO".
std::string RecordedName(std::span<const std::uint8_t> name) {
    std::string text(name.begin(), name.end());
    if (const std::size_t version = text.rfind(';'); version != std::string::npos) {
        text.erase(version);
    }
    if (!text.empty() && text.back() == '.') {
        text.pop_back();  // "NAME." is a name without an extension
    }
    return text;
}

// One directory record at `record` (its length already checked to lie inside the block).
std::optional<Entry> ParseRecord(std::span<const std::uint8_t> record, const Volume& volume,
                                 bool* skip) {
    *skip = false;
    // Below 33 bytes the name-length byte at offset 32 may be missing; from 33 bytes on, every
    // fixed field read below lies inside the record.
    if (record.size() < kRecordName) {
        return std::nullopt;
    }
    const std::size_t nameLength = record[kRecordNameLength];
    if (nameLength == 0 || kRecordName + nameLength > record.size()) {
        return std::nullopt;
    }
    const auto extent = Both32(record, kRecordExtent);
    const auto bytes = Both32(record, kRecordDataLength);
    if (!extent || !bytes) {
        return std::nullopt;
    }
    const std::span<const std::uint8_t> name = record.subspan(kRecordName, nameLength);
    // Returning no entry with skip set lets ParseDirectory move past "." and ".." instead of
    // failing.
    if (nameLength == 1 && (name[0] == kSelfName || name[0] == kParentName)) {
        *skip = true;
        return std::nullopt;
    }
    // File data starts after the extended attribute record, if any.
    const std::uint32_t start = *extent + record[kRecordAttributeLength];
    // Adding the attribute length can wrap past 32 bits, and a result below the recorded extent
    // shows that it did: 0xFFFFFFFF plus 1 gives 0.
    if (start < *extent || !InsideVolume(start, *bytes, volume)) {
        return std::nullopt;
    }
    Entry entry;
    entry.name = RecordedName(name);
    entry.extent = start;
    entry.bytes = *bytes;
    entry.directory = (record[kRecordFlags] & kFlagDirectory) != 0;
    // A file in several extents: only its first would be read, so it is left out.
    *skip = (record[kRecordFlags] & kFlagMultiExtent) != 0;
    return entry;
}

}  // namespace

// The little-endian copy is at `at` and the big-endian copy four bytes on; only a matching pair
// gives a value.
std::optional<std::uint32_t> Both32(std::span<const std::uint8_t> b, std::size_t at) {
    const std::uint32_t le = LoadLe32(b, at);
    return le == LoadBe32(b, at + 4) ? std::optional(le) : std::nullopt;
}

std::optional<std::uint16_t> Both16(std::span<const std::uint8_t> b, std::size_t at) {
    const auto le = static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
    const auto be = static_cast<std::uint16_t>(b[at + 2] << 8 | b[at + 3]);
    return le == be ? std::optional(le) : std::nullopt;
}

std::optional<Volume> ParsePrimaryDescriptor(std::span<const std::uint8_t> block) {
    // Checking the size first keeps every fixed offset read below inside the block.
    if (block.size() < kBlockSize || block[0] != kTypePrimary ||
        std::memcmp(block.data() + kStandardIdOffset, kStandardId, kStandardIdLength) != 0) {
        return std::nullopt;
    }
    const auto blocks = Both32(block, kVolumeSpaceOffset);
    const auto blockSize = Both16(block, kBlockSizeOffset);
    if (!blocks || !blockSize || *blockSize != kBlockSize) {
        return std::nullopt;
    }
    const std::span<const std::uint8_t> root = block.subspan(kRootRecordOffset, kRootRecordLength);
    if (root[kRecordLength] < kRootRecordLength || (root[kRecordFlags] & kFlagDirectory) == 0) {
        return std::nullopt;
    }
    const auto extent = Both32(root, kRecordExtent);
    const auto bytes = Both32(root, kRecordDataLength);
    Volume volume;
    volume.blocks = *blocks;
    // An empty root is refused here because InsideVolume accepts zero bytes.
    if (!extent || !bytes || *bytes == 0 || !InsideVolume(*extent, *bytes, volume)) {
        return std::nullopt;
    }
    volume.rootExtent = *extent;
    volume.rootBytes = *bytes;
    return volume;
}

std::optional<std::vector<Entry>> ParseDirectory(std::span<const std::uint8_t> bytes,
                                                 const Volume& volume) {
    std::vector<Entry> entries;
    for (std::size_t blockStart = 0; blockStart < bytes.size(); blockStart += kBlockSize) {
        const std::span<const std::uint8_t> block =
            bytes.subspan(blockStart, std::min<std::size_t>(kBlockSize, bytes.size() - blockStart));
        std::size_t at = 0;
        // Records never cross a block; a zero length byte ends the block's records.
        while (at < block.size() && block[at] != 0) {
            const std::size_t length = block[at];
            // The length byte is nonzero here, so `at` always advances; a record running past its
            // block fails the whole directory.
            if (length > block.size() - at) {
                return std::nullopt;
            }
            bool skip = false;
            auto entry = ParseRecord(block.subspan(at, length), volume, &skip);
            // No entry and no skip is a malformed record and fails everything; no entry with skip
            // is "." or ".."; an entry with skip is multi-extent and is dropped.
            if (!entry && !skip) {
                return std::nullopt;
            }
            if (entry && !skip) {
                entries.push_back(std::move(*entry));
            }
            at += length;
        }
    }
    return entries;
}

std::optional<Volume> ReadVolume(const BlockReader& read) {
    std::vector<std::uint8_t> block(kBlockSize);
    // Looks at blocks 16 to 47 one at a time. A block without "CD001", or the set terminator, ends
    // the search, and the first primary descriptor decides the result even when it fails to parse.
    for (std::uint32_t n = 0; n < kMaxDescriptors; ++n) {
        if (!read(kFirstDescriptorBlock + n, block)) {
            return std::nullopt;
        }
        if (std::memcmp(block.data() + kStandardIdOffset, kStandardId, kStandardIdLength) != 0 ||
            block[0] == kTypeTerminator) {
            return std::nullopt;
        }
        if (block[0] == kTypePrimary) {
            return ParsePrimaryDescriptor(block);
        }
    }
    return std::nullopt;
}

std::optional<std::vector<Entry>> ReadRootDirectory(const BlockReader& read, const Volume& volume) {
    const std::uint32_t blocks = BlocksOf(volume.rootBytes);
    // Caps the directory at 64 blocks (128 KiB) before allocating, whatever size the descriptor
    // records.
    if (blocks == 0 || blocks > kMaxDirectoryBlocks ||
        !InsideVolume(volume.rootExtent, volume.rootBytes, volume)) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes(std::size_t{blocks} * kBlockSize);
    if (!read(volume.rootExtent, bytes)) {
        return std::nullopt;
    }
    // The reader moves only whole blocks; trimming to rootBytes keeps the bytes after the
    // directory's end from being parsed as records.
    bytes.resize(volume.rootBytes);
    return ParseDirectory(bytes, volume);
}

std::optional<std::vector<std::uint8_t>> ReadFile(const BlockReader& read, const Entry& entry,
                                                  std::uint32_t maxBytes) {
    if (entry.directory || entry.bytes > maxBytes) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes(std::size_t{BlocksOf(entry.bytes)} * kBlockSize);
    // A zero-byte file gives an empty vector without calling the reader; a 5000-byte file reads 3
    // blocks (6144 bytes) and is trimmed to 5000.
    if (!bytes.empty() && !read(entry.extent, bytes)) {
        return std::nullopt;
    }
    bytes.resize(entry.bytes);
    return bytes;
}

}  // namespace kvx::iso9660
