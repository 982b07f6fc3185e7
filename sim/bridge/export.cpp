/*
 * Produces plaintext files from a device's medium image, and fills the CD area from image bytes.
 * ExportSecurePartition and ExportCdArea read the state through LoadDeviceState and then read
 * sectors without holding a DeviceSession. Each chunk passes through EngineDecipher at its
 * absolute sector number and is written by CopyOut. SecurePartitionStart turns the data block's
 * partition address into the sector that holds the partition table. LoadCdBytes instead holds a
 * DeviceSession for its whole run, so the medium write and the new CD size are saved under one
 * lock.
 */
#include "sim/bridge/export.h"

#include <algorithm>
#include <fstream>
#include <vector>

#include "sim/bridge/aes_engine.h"
#include "sim/bridge/block_region.h"
#include "sim/bridge/medium.h"

namespace kvx::sim {
namespace {

constexpr std::uint64_t kChunkSectors = 2048;  // 1 MiB a read
constexpr std::size_t kEntry = 446;

std::uint32_t Le32(const std::uint8_t* b) {
    return std::uint32_t{b[0]} | (std::uint32_t{b[1]} << 8) | (std::uint32_t{b[2]} << 16) |
           (std::uint32_t{b[3]} << 24);
}

// Copies medium sectors [start, start + count), deciphered, into a sparse file.
std::optional<std::string> CopyOut(const BridgeState& state, const DevicePaths& paths,
                                   std::uint64_t start, std::uint64_t count,
                                   const std::filesystem::path& out) {
    std::ofstream file(out, std::ios::binary | std::ios::trunc);
    if (!file) {
        return "cannot write " + out.string();
    }
    std::vector<std::uint8_t> chunk;
    // Each pass reads at most kChunkSectors, so a count of 5000 gives chunks of 2048, 2048 and 904
    // sectors.
    for (std::uint64_t at = 0; at < count; at += kChunkSectors) {
        const std::uint64_t n = std::min(kChunkSectors, count - at);
        chunk.assign(n * kSectorSize, 0);
        if (!ReadSectors(paths.medium, start + at, chunk)) {
            return "cannot read the medium image";
        }
        // Deciphering uses the absolute sector start + at, while the output offset below is
        // relative to start.
        EngineDecipher(state, start + at, chunk);
        // All-zero chunks are skipped and leave holes in the sparse output. The resize_file call
        // below still gives the file its full length of count sectors when the trailing chunks
        // were skipped.
        if (std::any_of(chunk.begin(), chunk.end(), [](std::uint8_t b) { return b != 0; })) {
            file.seekp(static_cast<std::streamoff>(at * kSectorSize));
            file.write(reinterpret_cast<const char*>(chunk.data()),
                       static_cast<std::streamsize>(chunk.size()));
        }
    }
    // Closing flushes the stream, so a failed write shows up in the stream state checked next.
    file.close();
    if (!file) {
        return "cannot write " + out.string();
    }
    std::error_code ec;
    std::filesystem::resize_file(out, count * kSectorSize, ec);
    if (ec) {
        return "cannot size " + out.string();
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::uint64_t> SecurePartitionStart(const BridgeState& state,
                                                  const DevicePaths& paths) {
    const auto region = LoadBlockRegion(state, paths);
    if (!region || !region->index) {
        return std::nullopt;
    }
    // This must agree with ProvisionDevice, which records secStart - 16 for these devices; adding
    // 16 gives secStart again, so a recorded 984 yields 1000.
    const bool shifted = state.media == Media::kHdd && state.chip != "8A1C" && state.chip != "8a1c";
    return std::uint64_t{BlockBe32(region->Block(), datablock::kFirstStart)} + (shifted ? 16 : 0);
}

std::optional<std::string> ExportSecurePartition(const DevicePaths& paths,
                                                 const std::filesystem::path& out) {
    std::string error;
    const auto state = LoadDeviceState(paths, &error);
    if (!state) {
        return error;
    }
    const auto start = SecurePartitionStart(*state, paths);
    if (!start) {
        return "the device has no data block";
    }
    const std::uint64_t areaEnd = state->secStart + state->secSectors;
    // Without this check, end below could fall under *start, and the unsigned count passed to
    // CopyOut would wrap.
    if (*start >= areaEnd) {
        return "the data block's partition lies outside the secure area";
    }
    std::vector<std::uint8_t> table(kSectorSize);
    if (!ReadSectors(paths.medium, *start, table)) {
        return "cannot read the medium image";
    }
    EngineDecipher(*state, *start, table);
    std::uint64_t end = areaEnd;
    const std::uint8_t* entry = table.data() + kEntry;
    // The sector is read as a master boot record: signature 0x55 0xAA at bytes 510-511, and the
    // first entry at 446 with its type at byte 4, start LBA at 8 and length at 12, both
    // little-endian. A nonzero type ends the export at the entry's start plus its length, counted
    // from the table sector and clamped to the area. For example, start 2048, entry start 63 and
    // length 10000 give end 12111.
    if (table[510] == 0x55 && table[511] == 0xAA && entry[4] != 0) {
        end = std::min(areaEnd, *start + Le32(entry + 8) + Le32(entry + 12));
    }
    return CopyOut(*state, paths, *start, end - *start, out);
}

std::optional<std::string> ExportCdArea(const DevicePaths& paths,
                                        const std::filesystem::path& out) {
    std::string error;
    const auto state = LoadDeviceState(paths, &error);
    if (!state) {
        return error;
    }
    std::uint64_t sectors = state->cdSectors;
    // The data block's CD size, kept in CD blocks, overrides state->cdSectors only when a region
    // with an index loads.
    if (const auto region = LoadBlockRegion(*state, paths); region && region->index) {
        sectors = std::uint64_t{BlockBe32(region->Block(), datablock::kCdSectors)} *
                  (kCdBlockSize / kSectorSize);
    }
    return CopyOut(*state, paths, state->cdStart, sectors, out);
}

std::optional<std::string> LoadCdImage(const DevicePaths& paths,
                                       const std::filesystem::path& image) {
    std::ifstream in(image, std::ios::binary);
    if (!in) {
        return "cannot read " + image.string();
    }
    // The whole file is read into memory before the lock is taken.
    return LoadCdBytes(paths, std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)),
                                                        std::istreambuf_iterator<char>()));
}

std::optional<std::string> LoadCdBytes(const DevicePaths& paths, std::vector<std::uint8_t> bytes) {
    // The megabyte count is rounded up from the raw byte count before padding: a one-byte image
    // claims a whole megabyte of CD size but writes only one sector.
    const std::uint64_t mb =
        (bytes.size() + kSectorsPerMb * kSectorSize - 1) / (kSectorsPerMb * kSectorSize);
    bytes.resize((bytes.size() + kSectorSize - 1) / kSectorSize * kSectorSize, 0);
    std::string error;
    auto session = DeviceSession::Begin(paths, &error);
    if (!session) {
        return error;
    }
    BridgeState& st = session->state();
    // The room check runs under the same lock as the write. On refusal nothing is written and the
    // state stays as it was. Sectors between the written bytes and the new CD end keep what they
    // held.
    if (st.cdStart + mb * kSectorsPerMb > st.secStart) {
        return "the image does not fit the CD area";
    }
    // An empty image writes nothing and sets the CD size to zero.
    if (!bytes.empty() && !WriteSectors(paths.medium, st.cdStart, bytes)) {
        return "cannot write the medium image";
    }
    st.cdSectors = mb * kSectorsPerMb;
    if (!session->Save()) {
        return "cannot write the device state";
    }
    return std::nullopt;
}

}  // namespace kvx::sim
