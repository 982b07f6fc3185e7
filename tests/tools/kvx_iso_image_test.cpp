// The image check before a CD update: real ISO 9660 images from xorriso pass with the volume size
// xorriso itself reports; small crafted files show each way a file is refused.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "support/outside_tools.h"
#include "support/sim_machine.h"
#include "tools/kvx/iso_image.h"
#include "tools/kvx/suggest.h"

namespace kvx::test {
namespace {

using cli::CheckIsoImage;
using cli::kVolumeDescriptorAt;

// The ISO 9660 block size: the crafted files are sized in these units, and a count of blocks from
// xorriso is turned into bytes with it.
constexpr std::uint32_t kBlock = 2048;

// Writes v in both byte orders, little-endian in the four bytes at `at` and big-endian in the next
// four, so 20 becomes 14 00 00 00 00 00 00 14 (hex).
void PutBoth32(std::string& s, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        s[at + i] = static_cast<char>(v >> (8 * i));
        s[at + 7 - i] = static_cast<char>(v >> (8 * i));
    }
}
// The 16-bit form of the both-byte-order field, little-endian then big-endian, so 2048 becomes 00
// 08 08 00 (hex).
void PutBoth16(std::string& s, std::size_t at, std::uint16_t v) {
    s[at] = static_cast<char>(v);
    s[at + 1] = static_cast<char>(v >> 8);
    s[at + 2] = static_cast<char>(v >> 8);
    s[at + 3] = static_cast<char>(v);
}

// A file of `blocks` 2048-byte blocks with a primary volume descriptor that says `volume`
// blocks of `blockSize` bytes.
std::string Crafted(std::uint32_t blocks, std::uint32_t volume, std::uint16_t blockSize = kBlock,
                    char type = 1, const char* id = "CD001") {
    // Zero-filled, so every byte the descriptor does not set reads as 0; the count is widened to
    // std::size_t before it is multiplied.
    std::string image(std::size_t{blocks} * kBlock, '\0');
    const std::size_t pvd = kVolumeDescriptorAt;
    image[pvd] = type;
    // Replaces exactly five characters, so an id of five characters keeps the image length
    // unchanged.
    image.replace(pvd + 1, 5, id);
    image[pvd + 6] = 1;
    // The volume size in blocks, in both byte orders, at bytes 80 to 87; the block size follows at
    // 128 to 131.
    PutBoth32(image, pvd + 80, volume);
    PutBoth16(image, pvd + 128, blockSize);
    return image;
}

TEST(IsoImageCheck, CraftedFilesAreRefusedForWhatTheyAre) {
    ScratchDir scratch;
    struct Case {
        const char* name;
        std::string bytes;
        bool ok;
        std::string problem;
    };
    // Byte 87 is the low byte of the big-endian half, so the two halves read 20 and 7.
    std::string mixed = Crafted(20, 20);
    mixed[kVolumeDescriptorAt + 87] = 7;  // the big-endian half says otherwise
    // Sizes in bytes: small-blocks has 80 × 512 = 40960, the same as its 20 × 2048 file; longer
    // has 24 blocks for a volume of 20 and still passes; cut claims 21 × 2048 = 43008 from a
    // 40960-byte file.
    const std::vector<Case> cases = {
        {"good.iso", Crafted(20, 20), true, ""},
        {"longer.iso", Crafted(24, 20), true, ""},
        {"small-blocks.iso", Crafted(20, 80, 512), true, ""},
        {"empty.iso", "", false, "is empty"},
        {"gzip.iso", std::string("\x1f\x8b\x08\x00", 4) + std::string(40000, 'x'), false,
         "starts with a gzip header"},
        {"short.iso", std::string(1000, 'a'), false, "too short"},
        {"noise.iso", std::string(40000, 'a'), false, "no primary volume descriptor"},
        {"supplementary.iso", Crafted(20, 20, kBlock, 2), false, "no primary volume descriptor"},
        {"other-id.iso", Crafted(20, 20, kBlock, 1, "CDROM"), false,
         "no primary volume descriptor"},
        {"mixed.iso", mixed, false, "damaged primary volume descriptor"},
        {"odd-block.iso", Crafted(20, 20, 3000), false, "damaged primary volume descriptor"},
        {"cut.iso", Crafted(20, 21), false, "is cut short"},
    };
    // An expected problem of "" is found in any text, so the cases that pass only have their ok
    // flag checked.
    for (const Case& c : cases) {
        const std::filesystem::path file = scratch.path() / c.name;
        std::ofstream(file, std::ios::binary) << c.bytes;
        const cli::IsoCheck check = CheckIsoImage(file);
        EXPECT_EQ(check.ok, c.ok) << c.name << ": " << check.problem;
        EXPECT_NE(check.problem.find(c.problem), std::string::npos)
            << c.name << ": " << check.problem;
    }
    EXPECT_NE(CheckIsoImage(scratch.path()).problem.find("is a directory"), std::string::npos);
    EXPECT_NE(CheckIsoImage(scratch.path() / "none.iso").problem.find("does not exist"),
              std::string::npos);
}

// xorriso makes the image and says how many blocks its session has.
TEST(IsoImageCheck, XorrisoImagesPassWithTheirVolumeSize) {
    ScratchDir scratch;
    // File i holds 5000 × i bytes, so F0 is empty and the 40-file image spans many more blocks
    // than the one-file image.
    for (const int files : {1, 40}) {
        const std::filesystem::path folder = scratch.path() / ("root" + std::to_string(files));
        std::filesystem::create_directories(folder);
        for (int i = 0; i < files; ++i) {
            std::ofstream(folder / ("F" + std::to_string(i) + ".TXT"))
                << std::string(5000 * i, 'k');
        }
        const std::string iso = (scratch.path() / ("x" + std::to_string(files) + ".iso")).string();
        std::string output;
        ASSERT_EQ(
            Shell("xorriso -as mkisofs -quiet -o '" + iso + "' '" + folder.string() + "'", &output),
            0)
            << output;
        ASSERT_EQ(Shell("xorriso -indev '" + iso + "' -toc", &output), 0) << output;
        std::smatch m;
        // The capture is the third number of the first session, its size in blocks, which is
        // multiplied by kBlock because check.volume is in bytes.
        ASSERT_TRUE(
            std::regex_search(output, m, std::regex(R"(ISO session\s*:\s*1\s*,\s*0\s*,\s*(\d+)s)")))
            << output;
        const cli::IsoCheck check = CheckIsoImage(iso);
        EXPECT_TRUE(check.ok) << check.problem;
        EXPECT_EQ(check.volume, std::stoull(m[1].str()) * kBlock);
        // The same image cut by one block is refused.
        const std::string whole = ReadTextFile(iso);
        const std::string cut = iso + ".cut";
        // One block fewer than the volume xorriso reported.
        std::ofstream(cut, std::ios::binary) << whole.substr(0, whole.size() - kBlock);
        EXPECT_NE(CheckIsoImage(cut).problem.find("is cut short"), std::string::npos);
    }
}

TEST(IsoImageCheck, ABackupNeverOverwrites) {
    ScratchDir scratch;
    const std::filesystem::path image = scratch.path() / "new.iso";
    const std::filesystem::path other = scratch.path() / "important.txt";
    std::ofstream(image) << "x";
    std::ofstream(other) << "y";
    // A second spelling of the same path, through ".", still counts as the image itself.
    EXPECT_NE(cli::BackupProblem(image, image).find("the image itself"), std::string::npos);
    EXPECT_NE(cli::BackupProblem(scratch.path() / "." / "new.iso", image).find("the image itself"),
              std::string::npos);
    EXPECT_NE(cli::BackupProblem(other, image).find("exists already"), std::string::npos);
    // The backup's directory must exist; only a new name in an existing directory gives an empty
    // problem.
    EXPECT_NE(cli::BackupProblem(scratch.path() / "no" / "b.iso", image).find("does not exist"),
              std::string::npos);
    EXPECT_EQ(cli::BackupProblem(scratch.path() / "b.iso", image), "");
}

TEST(CommandSuggestion, TheNearestCommandWithinTypingDistance) {
    const std::vector<std::string> commands = {"devices", "status", "capacity", "login",
                                               "lock",    "hint",   "passwd",   "reset"};
    // Each misspelling is one or two edits from its command; frobnicate is near none of them, so
    // no command is suggested.
    EXPECT_EQ(cli::NearestWord("statuss", commands), "status");
    EXPECT_EQ(cli::NearestWord("pasword", commands), "passwd");
    EXPECT_EQ(cli::NearestWord("lgin", commands), "login");
    EXPECT_EQ(cli::NearestWord("frobnicate", commands), std::nullopt);
    // kitten to sitting takes three edits: k to s, e to i, and an added g.
    EXPECT_EQ(cli::EditDistance("kitten", "sitting"), 3u);
}

}  // namespace
}  // namespace kvx::test

#endif  // _WIN32
