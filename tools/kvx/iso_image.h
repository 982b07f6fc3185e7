// What kvx checks before a file may become the CD partition: an ISO 9660 image whose primary
// volume descriptor the file holds whole, and a backup path that overwrites nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace kvx::cli {

// Where an ISO 9660 image keeps its first volume descriptor, and the descriptor's fields.
inline constexpr std::uint64_t kVolumeDescriptorAt = 32768;
inline constexpr std::size_t kVolumeDescriptorBytes = 2048;
inline constexpr std::uint8_t kPrimaryVolumeDescriptor = 1;
inline constexpr char kIsoStandardId[] = "CD001";
inline constexpr std::size_t kVolumeSpaceSizeAt = 80;    // both-endian 32-bit
inline constexpr std::size_t kLogicalBlockSizeAt = 128;  // both-endian 16-bit

struct IsoCheck {
    bool ok = false;
    std::string problem;       // what the file is instead, in words ("is empty", ...)
    std::uint64_t bytes = 0;   // the file's size
    std::uint64_t volume = 0;  // the volume's size as its descriptor gives it
};

// Reads the file's start and its primary volume descriptor.
IsoCheck CheckIsoImage(const std::filesystem::path& image);

// Why `backup` may not take the old CD content ("is the image itself", "exists"); empty when it
// may.
std::string BackupProblem(const std::filesystem::path& backup, const std::filesystem::path& image);

}  // namespace kvx::cli
