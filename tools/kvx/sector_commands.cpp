/*
 * Moves sectors between the device and a file through an export function given by the caller.
 * Sectors checks the options and the file, selects and locks the device, and checks the range
 * against the address limit and the medium's size. It then reads or writes in pieces of at most
 * kChunkSectors through Transfer, which fills the record's sector fields before each call. Every
 * piece reuses one buffer and reports to a ProgressBar. On success, start, count, file and "read"
 * or "written" go into the report.
 */
#include "tools/kvx/sector_commands.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "crypto/wipe.h"
#include "host/sectors.h"
#include "host/text.h"
#include "tools/kvx/failure.h"
#include "tools/kvx/progress.h"

namespace kvx::cli {
namespace {

// Sectors moved per export call: 64 KiB, the only buffer a transfer holds.
constexpr std::uint32_t kChunkSectors = 128;
// The largest sector address plus one that a transfer can name (32-bit addresses).
constexpr std::uint64_t kAddressLimit = std::uint64_t{1} << 32;
// Where a read collects its sectors until the last one came.
constexpr char kPartialSuffix[] = ".kvx-partial";

// The medium's sectors as the device reports its size.
std::uint64_t MediumSectors(Session& s) {
    // The export fills mediumSizeMb in the session's record; the size comes back in whole
    // megabytes and is turned into sectors here.
    s.Call("QDAGetDeviceCapacity", &QDAGetDeviceCapacity);
    return std::uint64_t{s.request().mediumSizeMb} * kSectorsPerMb;
}

// Refuses a range that runs past the medium, before anything moves.
void CheckRange(Session& s, std::uint64_t start, std::uint64_t count) {
    // Checked before the device is asked anything. Start 4294967000 with count 1000 ends at
    // 4294968000, past 2^32, and is refused. The sum cannot overflow, since both parts are below
    // 2^32.
    if (start + count > kAddressLimit) {
        throw Failure(kExitUsage, "sectors " + std::to_string(start) + " to " +
                                      std::to_string(start + count - 1) +
                                      " cannot be addressed: the last sector address is " +
                                      std::to_string(kAddressLimit - 1));
    }
    const std::uint64_t total = MediumSectors(s);
    if (start + count > total) {
        // Names the first sector outside the medium. With 1000 sectors, start 990 and count 20
        // give 1000; start 1200 gives 1200 itself.
        const std::uint64_t past = std::max(start, total);
        throw Failure(kExitUsage, "sector " + std::to_string(past) +
                                      " is past the end of the medium (last: " +
                                      std::to_string(total - 1) + ")");
    }
}

// One piece through the export; the record's sector fields name it.
void Transfer(Session& s, const char* name, QdaDataFn fn, std::uint64_t sector, std::uint32_t count,
              bool write, std::uint8_t* data) {
    QdaRequest& r = s.request();
    // Both casts fit: CheckRange keeps the range below 2^32, and a piece is at most 128 sectors.
    r.startSector = static_cast<std::uint32_t>(sector);
    r.sectorCount = static_cast<std::uint16_t>(count);
    r.writeFlag = write ? 1 : 0;
    s.Call(name, fn, data);
}

void ReadToFile(Session& s, const SectorOptions& o, const char* name, QdaDataFn fn,
                const std::filesystem::path& file) {
    // A file is replaced only once every sector was read, so a failure leaves it as it was; a
    // device or a pipe (/dev/null, /dev/stdout) takes the sectors as they come.
    std::error_code ec;
    const auto status = std::filesystem::status(file, ec);
    // A path that exists but is not a regular file, such as a device or a pipe, is written
    // directly. A missing path is treated like a regular file and goes through the partial file.
    const bool stream =
        std::filesystem::exists(status) && !std::filesystem::is_regular_file(status);
    std::filesystem::path partial = file;
    if (!stream) {
        partial += kPartialSuffix;
    }
    // An earlier partial file with the same name is truncated.
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    if (!out) {
        throw Failure(kExitUsage, "cannot write " + o.file);
    }
    // One 64 KiB buffer serves every piece.
    WipedBytes piece(std::size_t{kChunkSectors} * kSectorSize);
    // The byte total lets the bar show MB/s.
    ProgressBar bar(s.ShowProgress(), "Reading", std::uint64_t{o.count} * kSectorSize);
    try {
        for (std::uint64_t done = 0; done < o.count;) {
            // The last piece may be short: 300 sectors go as 128, 128 and 44.
            const auto n =
                static_cast<std::uint32_t>(std::min<std::uint64_t>(kChunkSectors, o.count - done));
            Transfer(s, name, fn, o.start + done, n, false, piece.data());
            out.write(reinterpret_cast<const char*>(piece.data()),
                      static_cast<std::streamsize>(std::size_t{n} * kSectorSize));
            if (!out) {
                throw Failure(kExitLibraryError, "cannot write " + o.file + " (is the disk full?)");
            }
            done += n;
            bar.Done(done, o.count);
        }
        // Closing flushes the stream, and a failed flush shows up only here.
        out.close();
        if (!out) {
            throw Failure(kExitLibraryError, "cannot write " + o.file);
        }
        if (!stream) {
            // rename can throw too; that lands in the catch below and removes the partial file.
            std::filesystem::rename(partial, file);
        }
    } catch (...) {
        out.close();
        if (!stream) {
            std::filesystem::remove(partial, ec);
        }
        throw;
    }
    // Reached only after every sector was read and the file is in place.
    bar.Finish();
}

// The file's sectors to the device; its size was checked to be whole sectors.
void WriteFromFile(Session& s, const SectorOptions& o, const char* name, QdaDataFn fn,
                   std::ifstream& in, std::uint64_t count) {
    WipedBytes piece(std::size_t{kChunkSectors} * kSectorSize);
    ProgressBar bar(s.ShowProgress(), "Writing", count * kSectorSize);
    // Called before the first piece goes to the device.
    s.BeginWriting("write to the hidden area");
    for (std::uint64_t done = 0; done < count;) {
        const auto n =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(kChunkSectors, count - done));
        in.read(reinterpret_cast<char*>(piece.data()),
                static_cast<std::streamsize>(std::size_t{n} * kSectorSize));
        // The file was shorter than its size said: it shrank after the size was taken.
        if (in.gcount() != static_cast<std::streamsize>(std::size_t{n} * kSectorSize)) {
            throw Failure(kExitLibraryError, o.file + " changed while it was written; " +
                                                 std::to_string(done) + " sectors were written");
        }
        Transfer(s, name, fn, o.start + done, n, true, piece.data());
        done += n;
        bar.Done(done, count);
    }
    bar.Finish();
}

}  // namespace

void Sectors(Session& s, const SectorOptions& o, const char* name, QdaDataFn fn) {
    // Any direction other than "write" reads.
    const bool write = o.direction == "write";
    const std::filesystem::path file(FromUtf8(o.file));
    std::uint64_t count = o.count;
    std::ifstream in;
    if (write) {
        std::error_code ec;
        if (std::filesystem::is_directory(file, ec)) {
            throw Failure(kExitUsage, o.file + " is a directory");
        }
        in.open(file, std::ios::binary);
        const std::uint64_t bytes = std::filesystem::file_size(file, ec);
        if (!in || ec) {
            throw Failure(kExitUsage, "cannot read " + o.file);
        }
        // An empty file is refused, as is one of 1000 bytes, which is not a whole number of
        // 512-byte sectors.
        if (bytes == 0 || bytes % kSectorSize != 0) {
            throw Failure(kExitUsage, o.file + " does not hold whole 512-byte sectors");
        }
        // A write takes its count from the file, not from o.count. It can exceed 32 bits, which
        // CheckRange then refuses.
        count = bytes / kSectorSize;
    } else if (count == 0) {
        throw Failure(kExitUsage, "COUNT is at least 1");
    } else if (std::error_code ec; std::filesystem::is_directory(file, ec)) {
        throw Failure(kExitUsage, o.file + " is a directory");
    }
    // The device must be chosen and locked before its capacity is asked, because MediumSectors
    // calls the export on the record's drive.
    s.Select();
    CheckRange(s, o.start, count);
    if (write) {
        WriteFromFile(s, o, name, fn, in, count);
    } else {
        ReadToFile(s, o, name, fn, file);
    }
    // Reached only when the transfer succeeded.
    auto& f = s.report().fields();
    f["start"] = o.start;
    f["count"] = count;
    f["file"] = o.file;
    f[write ? "written" : "read"] = true;
}

}  // namespace kvx::cli
