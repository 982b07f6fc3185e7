// The ISO 9660 reader against images made by xorriso (the outside oracle) and images broken on
// purpose: every broken one is refused, nothing is read outside its buffer.
#include "host/iso9660.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "host/cd_config.h"
#include "support/outside_tools.h"
#include "support/test_host.h"

namespace kvx {
namespace {

using iso9660::kBlockSize;

// The returned reader holds a reference to image, so the vector must outlive it. A read is refused
// whole rather than partly: in a 24-block image, first = 23 with a two-block span leaves one block
// after at, so it returns false. The check compares against image.size() - at instead of adding,
// so at + blocks.size() cannot overflow.
iso9660::BlockReader ImageReader(const std::vector<std::uint8_t>& image) {
    return [&image](std::uint32_t first, std::span<std::uint8_t> blocks) {
        const std::size_t at = std::size_t{first} * kBlockSize;
        if (at > image.size() || blocks.size() > image.size() - at) {
            return false;
        }
        std::memcpy(blocks.data(), image.data() + at, blocks.size());
        return true;
    };
}

std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A folder of files and its image made by xorriso (ISO 9660 names only, no Joliet or Rock Ridge).
class XorrisoImage : public ::testing::Test {
  protected:
    // Builds three named files plus 80 numbered ones in the root and one file in SUB, then runs
    // xorriso and loads the resulting image into bytes_. The test is skipped when xorriso is
    // absent.
    void SetUp() override {
        if (!test::HaveTool("xorriso")) {
            GTEST_SKIP() << "xorriso is not installed";
        }
        const auto tree = dir_.path() / "tree";
        std::filesystem::create_directories(tree / "SUB");
        files_ = {{"ACMEKVX.INI", "[VENDOR]\r\nVENDORSTR0=ACME\r\n"},
                  {"LCK.EXE", std::string(5000, 'x') + "end"},
                  {"EMPTY.TXT", ""}};
        // Enough names that the root directory takes more than one block.
        for (int i = 0; i < 80; ++i) {
            files_["F" + std::to_string(1000 + i) + ".DAT"] = "file " + std::to_string(i);
        }
        for (const auto& [name, content] : files_) {
            std::ofstream(tree / name, std::ios::binary) << content;
        }
        std::ofstream(tree / "SUB" / "INNER.TXT") << "inner";
        image_ = dir_.path() / "cd.iso";
        std::string out;
        ASSERT_EQ(test::Shell("xorriso -as mkisofs -quiet -o '" + test::ToolPath(image_) + "' '" +
                                  test::ToolPath(tree) + "'",
                              &out),
                  0)
            << out;
        bytes_ = ReadBytes(image_);
    }

    test::ScratchDir dir_;
    std::filesystem::path image_;
    std::map<std::string, std::string> files_;
    std::vector<std::uint8_t> bytes_;
};

TEST_F(XorrisoImage, RootFilesAndTheirBytesAreWhatXorrisoWrote) {
    const auto read = ImageReader(bytes_);
    const auto volume = iso9660::ReadVolume(read);
    ASSERT_TRUE(volume);
    // The volume size read from the descriptor must cover exactly the file xorriso wrote.
    EXPECT_EQ(std::uint64_t{volume->blocks} * kBlockSize, bytes_.size());
    const auto entries = iso9660::ReadRootDirectory(read, *volume);
    ASSERT_TRUE(entries);
    // Confirms that the 80 extra names pushed the root past one block, so the reader's multi-block
    // directory path is what gets tested.
    EXPECT_GT(volume->rootBytes, kBlockSize);
    std::map<std::string, std::string> seen;
    for (const iso9660::Entry& e : *entries) {
        // Only the root is listed, so the only directory that may appear is SUB, and INNER.TXT
        // inside it is never read.
        if (e.directory) {
            EXPECT_EQ(e.name, "SUB");
            continue;
        }
        // The limit of 1 << 20 bytes is far above the largest file (LCK.EXE, 5003 bytes), so no
        // file here should be refused for size.
        const auto content = iso9660::ReadFile(read, e, 1 << 20);
        ASSERT_TRUE(content) << e.name;
        seen[e.name] = std::string(content->begin(), content->end());
    }
    // Equality with files_ requires names without their ";1" version and exact contents, including
    // the zero-byte EMPTY.TXT.
    EXPECT_EQ(seen, files_);
    // The configuration file of the CD, whatever its prefix.
    const auto config = CdConfigIn(read);
    ASSERT_TRUE(config);
    // The name found keeps its ACME prefix, so the search matches on the KVX.INI ending rather
    // than a fixed name.
    EXPECT_EQ(config->name, "ACMEKVX.INI");
    EXPECT_EQ(config->bytes, files_["ACMEKVX.INI"]);
}

TEST_F(XorrisoImage, ShortReadsAndSmallLimitsFailCleanly) {
    const auto volume = iso9660::ReadVolume(ImageReader(bytes_));
    ASSERT_TRUE(volume);
    const auto entries = iso9660::ReadRootDirectory(ImageReader(bytes_), *volume);
    ASSERT_TRUE(entries);
    for (const iso9660::Entry& e : *entries) {
        if (e.name == "LCK.EXE") {
            // LCK.EXE holds 5003 bytes, above the 4096 limit, so ReadFile must refuse it rather
            // than return a shortened copy.
            EXPECT_FALSE(iso9660::ReadFile(ImageReader(bytes_), e, 4096));  // over the limit
        }
    }
    // The image cut after its descriptors: the root directory cannot be read.
    std::vector<std::uint8_t> cut(bytes_.begin(), bytes_.begin() + 18 * kBlockSize);
    EXPECT_TRUE(iso9660::ReadVolume(ImageReader(cut)));
    EXPECT_FALSE(iso9660::ReadRootDirectory(ImageReader(cut), *volume));
    EXPECT_FALSE(CdConfigIn(ImageReader(cut)));
}

// A minimal valid image made here: primary descriptor, terminator, a root with one file.
std::vector<std::uint8_t> SmallImage() {
    // Layout: primary descriptor in block 16, terminator in 17, root directory in 20, file data in
    // 21, and 24 blocks in all.
    std::vector<std::uint8_t> image(24 * kBlockSize);
    // Writes a value in the standard's both-byte-order form, little-endian then big-endian. For
    // example, 24 becomes 18 00 00 00 00 00 00 18.
    const auto both32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            image[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
            image[at + 4 + i] = static_cast<std::uint8_t>(v >> (8 * (3 - i)));
        }
    };
    const auto record = [&](std::size_t at, const std::string& name, std::uint32_t extent,
                            std::uint32_t bytes, bool dir) {
        // Record length is 33 fixed bytes plus the name, padded to an even total. "KVX.INI;1" (9
        // characters) gives 33 + 9 + 0 = 42, and a one-byte name gives 34.
        image[at] = static_cast<std::uint8_t>(33 + name.size() + (name.size() + 1) % 2);
        both32(at + 2, extent);
        both32(at + 10, bytes);
        // Flag value 2 marks a directory.
        image[at + 25] = dir ? 2 : 0;
        image[at + 32] = static_cast<std::uint8_t>(name.size());
        std::memcpy(&image[at + 33], name.data(), name.size());
        // Returns the record length so the caller can step to the next record.
        return image[at];
    };
    const std::size_t pvd = 16 * kBlockSize;
    image[pvd] = 1;
    std::memcpy(&image[pvd + 1], "CD001", 5);
    // The volume size field says 24 blocks, the image's exact length.
    both32(pvd + 80, 24);
    image[pvd + 128] = 0x00;
    image[pvd + 129] = 0x08;
    image[pvd + 130] = 0x08;
    image[pvd + 131] = 0x00;
    // The root record inside the descriptor points at block 20, one block long, named by a single
    // zero byte.
    record(pvd + 156, std::string(1, '\0'), 20, kBlockSize, true);
    // Descriptor type 255 ends the descriptor list.
    image[17 * kBlockSize] = 255;
    std::memcpy(&image[17 * kBlockSize + 1], "CD001", 5);
    std::size_t at = 20 * kBlockSize;
    // The "." and ".." records (names \0 and \1) take 34 bytes each, which is why kFileRecord sits
    // 68 bytes into the root.
    at += record(at, std::string(1, '\0'), 20, kBlockSize, true);
    at += record(at, std::string(1, '\1'), 20, kBlockSize, true);
    // The file sits at block 21 and holds 9 bytes, exactly "[VENDOR]\n" as copied below.
    record(at, "KVX.INI;1", 21, 9, false);
    std::memcpy(&image[21 * kBlockSize], "[VENDOR]\n", 9);
    return image;
}

constexpr std::size_t kPvd = 16 * kBlockSize;
constexpr std::size_t kRoot = 20 * kBlockSize;
constexpr std::size_t kFileRecord = kRoot + 34 + 34;

TEST(Iso9660Reader, ACraftedImageReadsAndEachBreakIsRefused) {
    ASSERT_TRUE(CdConfigIn(ImageReader(SmallImage())));
    EXPECT_EQ(CdConfigIn(ImageReader(SmallImage()))->bytes, "[VENDOR]\n");
    const struct {
        const char* what;
        std::size_t at;
        std::vector<std::uint8_t> bytes;
    } breaks[] = {
        {"no standard identifier", kPvd + 1, {'C', 'D', '0', '0', '2'}},
        {"a terminator first", kPvd, {255}},
        {"block size 512", kPvd + 128, {0x00, 0x02, 0x02, 0x00}},
        {"byte orders disagree on the volume size", kPvd + 84, {0, 0, 0, 25}},
        {"root outside the volume", kPvd + 156 + 2, {100, 0, 0, 0, 0, 0, 0, 100}},
        {"root not a directory", kPvd + 156 + 25, {0}},
        {"empty root", kPvd + 156 + 10, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"root larger than the volume", kPvd + 156 + 10, {0, 0x08, 0x02, 0, 0, 0x02, 0x08, 0}},
        {"record past the directory's end", kPvd + 156 + 10, {100, 0, 0, 0, 0, 0, 0, 100}},
        {"name past its record", kFileRecord + 32, {40}},
        {"record shorter than its fields", kFileRecord, {20}},
        {"file outside the volume", kFileRecord + 2, {30, 0, 0, 0, 0, 0, 0, 30}},
        {"file larger than the volume", kFileRecord + 10, {0, 0, 0, 1, 1, 0, 0, 0}},
        {"extended attributes push the file out", kFileRecord + 1, {10}},
    };
    // Each break patches a fresh copy of the image, so every failure comes from that one change
    // alone.
    for (const auto& b : breaks) {
        std::vector<std::uint8_t> image = SmallImage();
        std::copy(b.bytes.begin(), b.bytes.end(),
                  image.begin() + static_cast<std::ptrdiff_t>(b.at));
        EXPECT_FALSE(CdConfigIn(ImageReader(image))) << b.what;
    }
}

TEST(Iso9660Reader, SupplementaryDescriptorsWithoutAnEndAreBounded) {
    // The image is large enough that every descriptor block exists, so any failure must come from
    // the descriptor limit rather than a short read.
    std::vector<std::uint8_t> image((16 + iso9660::kMaxDescriptors + 4) * kBlockSize);
    for (std::uint32_t n = 0; n < iso9660::kMaxDescriptors + 4; ++n) {
        const std::size_t at = (16 + n) * kBlockSize;
        image[at] = 2;  // supplementary, never the primary
        std::memcpy(&image[at + 1], "CD001", 5);
    }
    // With no primary and no terminator, ReadVolume must stop after its bounded number of
    // descriptors and fail.
    EXPECT_FALSE(iso9660::ReadVolume(ImageReader(image)));
}

TEST(Iso9660Reader, NamesLoseTheirVersionAndAnEmptyExtension) {
    std::vector<std::uint8_t> dir(kBlockSize);
    // ParseDirectory gets the raw block directly, with records carrying only a length and a name.
    const iso9660::Volume volume{100, 20, kBlockSize};
    std::size_t at = 0;
    for (const std::string name : {"ACMEKVX.INI;1", "README.;1", "PLAIN"}) {
        // Same length rule as SmallImage: "PLAIN" (5 characters) gives 38, "README.;1" gives 42,
        // and "ACMEKVX.INI;1" gives 46.
        dir[at] = static_cast<std::uint8_t>(33 + name.size() + (name.size() + 1) % 2);
        dir[at + 32] = static_cast<std::uint8_t>(name.size());
        std::memcpy(&dir[at + 33], name.data(), name.size());
        at += dir[at];
    }
    const auto entries = iso9660::ParseDirectory(dir, volume);
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 3u);
    EXPECT_EQ((*entries)[0].name, "ACMEKVX.INI");
    // "README.;1" loses ";1" and then its bare trailing dot, while "PLAIN" has neither and stays
    // whole.
    EXPECT_EQ((*entries)[1].name, "README");
    EXPECT_EQ((*entries)[2].name, "PLAIN");
}

}  // namespace
}  // namespace kvx
