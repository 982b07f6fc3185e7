// A small, bounds-checked reader of ISO 9660 file systems (the device's CD): the primary volume
// descriptor, the root directory and the files in it. Level-1 names ("NAME.EXT;1") come back
// without their version suffix; Joliet and Rock Ridge names are not read. Every offset and
// length read from the image is checked against the block it lies in and the volume's size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kvx::iso9660 {

inline constexpr std::uint32_t kBlockSize = 2048;
// The volume descriptor set starts after the 16 blocks of the system area.
inline constexpr std::uint32_t kFirstDescriptorBlock = 16;
// Descriptors read before giving up on finding the primary one or the set terminator.
inline constexpr std::uint32_t kMaxDescriptors = 32;
// Blocks of a root directory read at most (a directory of several thousand names).
inline constexpr std::uint32_t kMaxDirectoryBlocks = 64;

// Volume descriptor: type, "CD001", version.
inline constexpr std::uint8_t kTypePrimary = 1;
inline constexpr std::uint8_t kTypeTerminator = 255;
inline constexpr char kStandardId[] = "CD001";
inline constexpr std::size_t kStandardIdOffset = 1;
inline constexpr std::size_t kStandardIdLength = 5;
// Primary descriptor fields (both-byte-order numbers: little-endian half first).
inline constexpr std::size_t kVolumeSpaceOffset = 80;
inline constexpr std::size_t kBlockSizeOffset = 128;
inline constexpr std::size_t kRootRecordOffset = 156;
inline constexpr std::size_t kRootRecordLength = 34;

// Directory record fields.
inline constexpr std::size_t kRecordLength = 0;
inline constexpr std::size_t kRecordAttributeLength = 1;
inline constexpr std::size_t kRecordExtent = 2;
inline constexpr std::size_t kRecordDataLength = 10;
inline constexpr std::size_t kRecordFlags = 25;
inline constexpr std::size_t kRecordNameLength = 32;
inline constexpr std::size_t kRecordName = 33;
inline constexpr std::uint8_t kFlagDirectory = 0x02;
inline constexpr std::uint8_t kFlagMultiExtent = 0x80;

// A both-byte-order 32-bit or 16-bit number at `at`; nullopt when its halves disagree.
std::optional<std::uint32_t> Both32(std::span<const std::uint8_t> bytes, std::size_t at);
std::optional<std::uint16_t> Both16(std::span<const std::uint8_t> bytes, std::size_t at);

// Reads `blocks.size() / kBlockSize` whole blocks from block `first`; false when it cannot.
using BlockReader = std::function<bool(std::uint32_t first, std::span<std::uint8_t> blocks)>;

struct Volume {
    std::uint32_t blocks = 0;  // the volume space size
    std::uint32_t rootExtent = 0;
    std::uint32_t rootBytes = 0;
};

struct Entry {
    std::string name;  // as recorded, less ";version" and a trailing '.'
    std::uint32_t extent = 0;
    std::uint32_t bytes = 0;
    bool directory = false;
};

// The primary volume descriptor in one block; nullopt when the block is another descriptor or
// its fields are unusable (block size other than 2048, a root directory outside the volume).
std::optional<Volume> ParsePrimaryDescriptor(std::span<const std::uint8_t> block);

// The entries of a directory's bytes (whole blocks), without "." and ".."; nullopt when a record
// runs past its block, is shorter than its name, or points outside the volume.
std::optional<std::vector<Entry>> ParseDirectory(std::span<const std::uint8_t> bytes,
                                                 const Volume& volume);

// The volume of an image: the descriptors from block 16 up to the primary one.
std::optional<Volume> ReadVolume(const BlockReader& read);

// The root directory's entries.
std::optional<std::vector<Entry>> ReadRootDirectory(const BlockReader& read, const Volume& volume);

// A file's bytes; nullopt when it is a directory, larger than maxBytes or cannot be read.
std::optional<std::vector<std::uint8_t>> ReadFile(const BlockReader& read, const Entry& entry,
                                                  std::uint32_t maxBytes);

}  // namespace kvx::iso9660
