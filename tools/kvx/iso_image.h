// What kvx checks before a file may become the CD partition: an ISO 9660 image whose primary
// volume descriptor the file holds whole, and a backup path that overwrites nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "host/iso9660.h"

namespace kvx::cli {

// Where an ISO 9660 image keeps its first volume descriptor.
inline constexpr std::uint64_t kVolumeDescriptorAt =
    std::uint64_t{iso9660::kFirstDescriptorBlock} * iso9660::kBlockSize;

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
