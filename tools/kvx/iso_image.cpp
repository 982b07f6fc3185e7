/*
 * Vets a file before it may become the CD partition, and a path before it may receive the backup.
 * CheckIsoImage goes from cheap checks to costly ones: existence and type, then a gzip signature
 * in the first two bytes, then the primary volume descriptor at kVolumeDescriptorAt. That
 * descriptor's volume-space and block-size fields must be readable and sane, and must describe a
 * volume no larger than the file. Each refusal returns an IsoCheck with ok false and a problem
 * phrase without its subject; BackupProblem returns a phrase in the same way.
 */
#include "tools/kvx/iso_image.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>

namespace kvx::cli {
namespace {

constexpr std::uint8_t kGzipMagic[] = {0x1F, 0x8B};
constexpr std::uint32_t kSmallestBlock = 512;
constexpr std::uint32_t kLargestBlock = 2048;

// bytes stays 0 for refusals that happen before the file's size is known.
IsoCheck Refused(std::string problem, std::uint64_t bytes = 0) {
    IsoCheck check;
    check.problem = std::move(problem);
    check.bytes = bytes;
    return check;
}

}  // namespace

IsoCheck CheckIsoImage(const std::filesystem::path& image) {
    std::error_code ec;
    // The error_code overload reports a missing or unreachable path through ec instead of
    // throwing.
    const auto status = std::filesystem::status(image, ec);
    if (ec || !std::filesystem::exists(status)) {
        return Refused("does not exist");
    }
    if (std::filesystem::is_directory(status)) {
        return Refused("is a directory, not an ISO 9660 image");
    }
    std::ifstream in(image, std::ios::binary);
    if (!in) {
        return Refused("cannot be read");
    }
    // file_size sets ec for anything that is not a regular file, such as a device node, which is
    // refused here.
    const std::uint64_t bytes = std::filesystem::file_size(image, ec);
    if (ec) {
        return Refused("is not a regular file");
    }
    if (bytes == 0) {
        return Refused("is empty", bytes);
    }
    std::array<std::uint8_t, iso9660::kBlockSize> sector{};
    in.read(reinterpret_cast<char*>(sector.data()), std::size(kGzipMagic));
    // Comparing gcount guards against a file shorter than the signature; such a file is then
    // refused by the size check below.
    if (in.gcount() == std::ssize(kGzipMagic) &&
        std::equal(std::begin(kGzipMagic), std::end(kGzipMagic), sector.begin())) {
        return Refused("starts with a gzip header: unpack it first (gunzip)", bytes);
    }
    // The file must hold the descriptor's whole sector, not just its start, before that sector is
    // read.
    if (bytes < kVolumeDescriptorAt + sector.size()) {
        return Refused("is too short for an ISO 9660 image: no volume descriptor at byte " +
                           std::to_string(kVolumeDescriptorAt),
                       bytes);
    }
    in.seekg(static_cast<std::streamoff>(kVolumeDescriptorAt));
    in.read(reinterpret_cast<char*>(sector.data()), static_cast<std::streamsize>(sector.size()));
    if (in.gcount() != std::ssize(sector)) {
        return Refused("cannot be read", bytes);
    }
    if (sector[0] != iso9660::kTypePrimary ||
        std::memcmp(sector.data() + iso9660::kStandardIdOffset, iso9660::kStandardId,
                    iso9660::kStandardIdLength) != 0) {
        return Refused(
            "is not an ISO 9660 image: no primary volume descriptor (\"CD001\") at byte " +
                std::to_string(kVolumeDescriptorAt),
            bytes);
    }
    // Any block size a volume may have, not only the 2048 bytes of the reader's CDs.
    const auto blocks = iso9660::Both32(sector, iso9660::kVolumeSpaceOffset);
    const auto blockSize = iso9660::Both16(sector, iso9660::kBlockSizeOffset);
    // x & (x - 1) is zero only for powers of two, so 512, 1024 and 2048 pass while 1536 fails.
    if (!blocks || !blockSize || *blocks == 0 || *blockSize < kSmallestBlock ||
        *blockSize > kLargestBlock || (*blockSize & (*blockSize - 1)) != 0) {
        return Refused("has a damaged primary volume descriptor (volume or block size)", bytes);
    }
    IsoCheck check;
    check.bytes = bytes;
    // The count is widened to 64 bits before the multiplication, so a large volume cannot
    // overflow. Example: 300000 blocks × 2048 gives 614400000 bytes.
    check.volume = std::uint64_t{*blocks} * *blockSize;
    // The file may be longer than its volume, but never shorter.
    if (check.volume > bytes) {
        return Refused("is cut short: its volume has " + std::to_string(check.volume) +
                           " bytes, the file only " + std::to_string(bytes),
                       bytes);
    }
    check.ok = true;
    return check;
}

std::string BackupProblem(const std::filesystem::path& backup, const std::filesystem::path& image) {
    std::error_code ec;
    // equivalent fails and returns false when the backup does not exist yet, so the lexical
    // comparison catches spellings of the same path such as "./a.iso" and "a.iso".
    if (std::filesystem::equivalent(backup, image, ec) ||
        std::filesystem::absolute(backup).lexically_normal() ==
            std::filesystem::absolute(image).lexically_normal()) {
        return "is the image itself";
    }
    // symlink_status does not follow links, so a dangling symbolic link also counts as an existing
    // file.
    if (std::filesystem::exists(std::filesystem::symlink_status(backup, ec))) {
        return "exists already: the backup never overwrites a file; name a new one";
    }
    // Making the path absolute first gives a bare name such as "b.iso" the current folder as its
    // parent instead of an empty path.
    const std::filesystem::path folder = std::filesystem::absolute(backup).parent_path();
    if (!std::filesystem::is_directory(folder, ec)) {
        return "cannot be made: its folder " + folder.string() + " does not exist";
    }
    return {};
}

}  // namespace kvx::cli
