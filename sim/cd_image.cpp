/*
 * Builds an ISO 9660 image in memory from the plain files of one folder, all of them in a single
 * root directory. MakeIsoImage gathers and checks the files, sorts them by their upper-cased
 * names, sizes the root directory through PlaceFileRecords, and then gives each file an extent
 * after the directory. The same PlaceFileRecords walk later writes the records, so the sizing pass
 * and the written directory agree on where each record lies. Descriptors, path tables, directory
 * and file contents all go into one zero-filled buffer, so every byte not set here stays zero.
 */
#include "sim/cd_image.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>

#include "host/byte_order.h"
#include "host/iso9660.h"

namespace kvx::sim {
namespace {

namespace fs = std::filesystem;
using iso9660::kBlockSize;

// Blocks: 0-15 system area, 16 the primary descriptor, 17 the set terminator, 18 and 19 the
// path tables (little- and big-endian), 20 on the root directory, then the files.
constexpr std::uint32_t kPrimaryBlock = iso9660::kFirstDescriptorBlock;
// Each descriptor and path table takes one whole block, so each follows the previous one by one
// block; the root directory starts at kRootBlock and may span several blocks.
constexpr std::uint32_t kTerminatorBlock = kPrimaryBlock + 1;
constexpr std::uint32_t kPathTableLe = kTerminatorBlock + 1;
constexpr std::uint32_t kPathTableBe = kPathTableLe + 1;
constexpr std::uint32_t kRootBlock = kPathTableBe + 1;
constexpr std::size_t kMaxNameLength = 30;
// Each path table holds only the root's record: 8 fixed bytes, a 1-byte identifier and 1 pad byte
// that keeps the length even.
constexpr std::size_t kPathTableRecordLength = 10;
constexpr char kVersionSuffix[] = ";1";
constexpr char kVolumeId[] = "KVX_CD";
// The images are reproducible: every recorded time is this one (1 January 2000, UTC).
constexpr std::uint8_t kRecordTime[7] = {100, 1, 1, 0, 0, 0, 0};
// Goes into the 16-digit creation and modification fields; the byte after each field, the time
// zone offset, stays zero from the zero-filled image.
constexpr char kVolumeTime[] = "2000010100000000";

// One file to lay out: its name on the CD, its host path, its size and, once assigned, the first
// block of its contents (0 for an empty file).
struct File {
    std::string name;  // upper-cased, without the version suffix
    fs::path path;
    std::uint32_t bytes = 0;
    std::uint32_t extent = 0;
};

// Rounds up to whole 2048-byte blocks: 0 bytes give 0 blocks, 2048 give 1, and 2049 give 2.
std::uint32_t BlocksOf(std::uint64_t bytes) {
    return static_cast<std::uint32_t>((bytes + kBlockSize - 1) / kBlockSize);
}

// An ISO 9660 both-byte-order field: the value little-endian in the first four bytes, then
// big-endian in the next four.
void PutBoth32(std::uint8_t* at, std::uint32_t v) {
    StoreLe32(at, v);
    StoreBe32(at + 4, v);
}

// A 16-bit both-order field, little-endian in bytes 0-1 and big-endian in bytes 2-3, so 1 is
// written as 01 00 00 01.
void PutBoth16(std::uint8_t* at, std::uint16_t v) {
    at[0] = static_cast<std::uint8_t>(v);
    at[1] = static_cast<std::uint8_t>(v >> 8);
    at[2] = static_cast<std::uint8_t>(v >> 8);
    at[3] = static_cast<std::uint8_t>(v);
}

// Fills a fixed-width text field with spaces first, then copies at most `width` bytes of `text`;
// longer text is cut, and empty text leaves all spaces.
void PutText(std::uint8_t* at, std::size_t width, std::string_view text) {
    std::memset(at, ' ', width);
    std::memcpy(at, text.data(), std::min(width, text.size()));
}

// Accepts 1 to 30 characters of letters, digits and '_', with at most one '.' and no leading '.'.
// Lower-case letters are raised, so "readme.txt" gives "README.TXT", while "a.b.c" and ".cfg" are
// refused. After a refusal inside the loop, `upper` may hold part of the name.
bool IsoName(const std::string& name, std::string* upper) {
    if (name.empty() || name.size() > kMaxNameLength ||
        std::count(name.begin(), name.end(), '.') > 1 || name.front() == '.') {
        return false;
    }
    upper->clear();
    for (const char c : name) {
        const char u = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        if (!((u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' || u == '.')) {
            return false;
        }
        upper->push_back(u);
    }
    return true;
}

// Gives the fixed part up to kRecordName plus the name, raised by one when that sum is odd.
std::size_t RecordLength(std::size_t nameLength) {
    const std::size_t length = iso9660::kRecordName + nameLength;
    return length + length % 2;  // records have even lengths
}

void PutRecord(std::uint8_t* at, std::string_view name, std::uint32_t extent, std::uint32_t bytes,
               bool directory) {
    const std::size_t length = RecordLength(name.size());
    at[iso9660::kRecordLength] = static_cast<std::uint8_t>(length);
    PutBoth32(at + iso9660::kRecordExtent, extent);
    PutBoth32(at + iso9660::kRecordDataLength, bytes);
    // Offset 18 holds the 7-byte recording time, the same in every record.
    std::memcpy(at + 18, kRecordTime, sizeof kRecordTime);
    at[iso9660::kRecordFlags] = directory ? iso9660::kFlagDirectory : 0;
    PutBoth16(at + 28, 1);  // volume sequence number
    at[iso9660::kRecordNameLength] = static_cast<std::uint8_t>(name.size());
    std::memcpy(at + iso9660::kRecordName, name.data(), name.size());
}

// Lays out the root directory: ".", "..", then the files in name order, no record across a
// block; `put` gets each file's recorded name and offset. Returns the bytes used.
std::size_t PlaceFileRecords(
    const std::vector<File>& files,
    const std::function<void(const File&, const std::string&, std::size_t)>& put) {
    // "." and ".." come first, each with a one-byte name.
    std::size_t at = 2 * RecordLength(1);
    for (const File& f : files) {
        const std::string name = f.name + kVersionSuffix;
        const std::size_t length = RecordLength(name.size());
        // No record may cross a block boundary. With at = 2040 and a 40-byte record, 2040 + 40 >
        // 2048, so the record starts at 2048 and the tail of the first block stays zero.
        if (at % kBlockSize + length > kBlockSize) {
            at = (at / kBlockSize + 1) * kBlockSize;
        }
        // RootBlocks passes an empty `put` so that this walk only measures.
        if (put) {
            put(f, name, at);
        }
        at += length;
    }
    return at;
}

// Both "." and ".." point at the root itself with its full byte size, since the root is its own
// parent.
std::vector<std::uint8_t> RootDirectory(const std::vector<File>& files, std::uint32_t blocks) {
    std::vector<std::uint8_t> dir(std::size_t{blocks} * kBlockSize);
    const std::uint32_t bytes = blocks * kBlockSize;
    // In ISO 9660 the name byte 0 stands for "." and the byte 1 for "..".
    PutRecord(dir.data(), std::string_view("\0", 1), kRootBlock, bytes, true);
    PutRecord(dir.data() + RecordLength(1), std::string_view("\1", 1), kRootBlock, bytes, true);
    PlaceFileRecords(files, [&](const File& f, const std::string& name, std::size_t at) {
        PutRecord(dir.data() + at, name, f.extent, f.bytes, false);
    });
    return dir;
}

// Takes the same layout RootDirectory writes, so the blocks reserved here always hold every
// record.
std::uint32_t RootBlocks(const std::vector<File>& files) {
    return BlocksOf(PlaceFileRecords(files, {}));
}

// Fields at the fixed ISO 9660 offsets; any field not written stays zero.
void PutPrimaryDescriptor(std::uint8_t* pvd, std::uint32_t volumeBlocks, std::uint32_t rootBlocks) {
    pvd[0] = iso9660::kTypePrimary;
    std::memcpy(pvd + iso9660::kStandardIdOffset, iso9660::kStandardId, iso9660::kStandardIdLength);
    pvd[6] = 1;
    PutText(pvd + 8, 32, "");
    PutText(pvd + 40, 32, kVolumeId);
    PutBoth32(pvd + iso9660::kVolumeSpaceOffset, volumeBlocks);
    PutBoth16(pvd + 120, 1);  // volume set size
    PutBoth16(pvd + 124, 1);  // volume sequence number
    PutBoth16(pvd + iso9660::kBlockSizeOffset, kBlockSize);
    // The size of each path table in bytes, here the single root record.
    PutBoth32(pvd + 132, kPathTableRecordLength);
    // The little-endian table's location is stored only little-endian, and the big-endian table's
    // only big-endian.
    StoreLe32(pvd + 140, kPathTableLe);
    StoreBe32(pvd + 148, kPathTableBe);
    // The root record embedded in the descriptor carries the same extent and size as the directory
    // RootDirectory builds.
    PutRecord(pvd + iso9660::kRootRecordOffset, std::string_view("\0", 1), kRootBlock,
              rootBlocks * kBlockSize, true);
    // The four 128-byte identifiers (volume set, publisher, data preparer, application) are left
    // blank.
    for (const std::size_t text : {190, 318, 446, 574}) {
        PutText(pvd + text, 128, "");
    }
    for (const std::size_t text : {702, 739, 776}) {
        PutText(pvd + text, 37, "");
    }
    // Creation and modification times.
    for (const std::size_t time : {813, 830}) {
        std::memcpy(pvd + time, kVolumeTime, 16);
    }
    for (const std::size_t time : {847, 864}) {
        std::memset(pvd + time, '0', 16);  // not specified
    }
    pvd[881] = 1;  // file structure version
}

// Writes the one-record path table: identifier length at byte 0, the root's block at byte 2, and
// parent number 1 at byte 6. Byte 8, the root's identifier, stays zero.
void PutPathTable(std::uint8_t* at, bool bigEndian) {
    at[0] = 1;  // the root's identifier length
    (bigEndian ? StoreBe32 : StoreLe32)(at + 2, kRootBlock);
    at[6] = bigEndian ? 0 : 1;  // parent directory number 1
    at[7] = bigEndian ? 1 : 0;
}

}  // namespace

// Any refusal returns at once, with a message in `error` naming the first problem found; no
// partial image is returned.
std::optional<std::vector<std::uint8_t>> MakeIsoImage(const fs::path& folder, std::string* error) {
    std::vector<File> files;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        // Subfolders and any other entries that are not plain files refuse the whole folder rather
        // than being skipped.
        if (!entry.is_regular_file(ec)) {
            *error = "the CD folder holds " + name + ", which is not a plain file";
            return std::nullopt;
        }
        File f;
        if (!IsoName(name, &f.name)) {
            *error = "the name " + name +
                     " cannot be laid onto the CD (letters, digits, _ and "
                     "one '.', at most 30 characters)";
            return std::nullopt;
        }
        const std::uintmax_t size = entry.file_size(ec);
        // A size must fit the 32-bit data length of a directory record.
        if (ec || size > UINT32_MAX) {
            *error = "cannot lay " + name + " onto the CD (unreadable or 4 GiB and more)";
            return std::nullopt;
        }
        f.path = entry.path();
        f.bytes = static_cast<std::uint32_t>(size);
        files.push_back(std::move(f));
    }
    // When the folder cannot be opened, the iterator's construction sets ec and the loop does not
    // run.
    if (ec) {
        *error = "cannot read the CD folder " + folder.string() + ": " + ec.message();
        return std::nullopt;
    }
    // Sorting by the upper-cased name orders the directory and also puts case-only twins next to
    // each other: "Read.me" and "READ.ME" both become "READ.ME".
    std::sort(files.begin(), files.end(),
              [](const File& a, const File& b) { return a.name < b.name; });
    for (std::size_t i = 1; i < files.size(); ++i) {
        if (files[i].name == files[i - 1].name) {
            *error = "two files of the CD folder differ only in letter case: " + files[i].name;
            return std::nullopt;
        }
    }
    const std::uint32_t rootBlocks = RootBlocks(files);
    // Files follow the root directory in name order, each starting on a fresh block.
    std::uint64_t next = kRootBlock + rootBlocks;
    for (File& f : files) {
        // An empty file gets extent 0 and no block, so the next file starts where this one would
        // have.
        f.extent = f.bytes == 0 ? 0 : static_cast<std::uint32_t>(next);
        next += BlocksOf(f.bytes);
    }
    // Keeps the image's size in bytes within 32 bits; `next` is 64-bit, so the sum cannot wrap
    // before this test.
    if (next > UINT32_MAX / kBlockSize) {
        *error = "the CD folder is too large for one image";
        return std::nullopt;
    }
    const auto volumeBlocks = static_cast<std::uint32_t>(next);
    // The buffer is zero-filled, which leaves the system area (blocks 0-15) and all padding zero.
    std::vector<std::uint8_t> image(std::size_t{volumeBlocks} * kBlockSize);
    PutPrimaryDescriptor(&image[kPrimaryBlock * kBlockSize], volumeBlocks, rootBlocks);
    std::uint8_t* terminator = &image[kTerminatorBlock * kBlockSize];
    terminator[0] = iso9660::kTypeTerminator;
    std::memcpy(terminator + iso9660::kStandardIdOffset, iso9660::kStandardId,
                iso9660::kStandardIdLength);
    terminator[6] = 1;
    PutPathTable(&image[kPathTableLe * kBlockSize], false);
    PutPathTable(&image[kPathTableBe * kBlockSize], true);
    const std::vector<std::uint8_t> root = RootDirectory(files, rootBlocks);
    // The directory fills exactly rootBlocks blocks, the space the extents were computed to leave
    // free.
    std::copy(root.begin(), root.end(), image.begin() + std::ptrdiff_t{kRootBlock} * kBlockSize);
    for (const File& f : files) {
        // A file that shrank or vanished after its size was taken fails the read, and with it the
        // whole image; a file that grew is copied only up to the recorded size.
        std::ifstream in(f.path, std::ios::binary);
        if (f.bytes != 0 &&
            !in.read(reinterpret_cast<char*>(&image[std::size_t{f.extent} * kBlockSize]),
                     f.bytes)) {
            *error = "cannot read " + f.path.string();
            return std::nullopt;
        }
    }
    return image;
}

}  // namespace kvx::sim
