// Geometry of the secure partition: the worked values, and the FAT invariants over a sweep of
// sizes.
#include "media/geometry.h"

#include <gtest/gtest.h>

namespace kvx::media {
namespace {

// One row of expected FAT32 results: the size in MB and media flag go in; n is the sector count
// Fat32PartitionSectors must give, and the rest are the fields Fat32Geometry must produce for that
// count.
struct Fat32Case {
    std::uint32_t mb;
    bool hardDisk;
    std::uint32_t n;
    std::uint32_t heads;
    std::uint32_t spt;
    std::uint32_t spc;
    std::uint32_t fat;
    std::uint32_t hidden;
    std::uint32_t endCylinder;
    std::uint8_t type;
};

// The worked values hold with the FAT grown to cover every cluster (decision D42).
TEST(Fat32Geometry, WorkedValues) {
    // 2049 × 2048 = 4196352, so flash with no chip list keeps the full size. For the hard disk,
    // 76000 × 2048 − 56 = 155647944; being above 8192 MB, it has zero heads, sectors per track and
    // end cylinder, and type 0x0C.
    const Fat32Case cases[] = {
        // flash, no listed chip
        {2049, false, 4196352, 128, 63, 8, 4090, 732, 520, 0x0B},
        // hard disk, chip flag clear
        {76000, true, 155647944, 0, 0, 64, 18996, 624, 0, 0x0C},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mb);
        PartitionInputs in;
        in.sizeMb = c.mb;
        in.hardDisk = c.hardDisk;
        // The computed count, not the table's, feeds Fat32Geometry, so a wrong count fails both
        // checks.
        const std::uint64_t n = Fat32PartitionSectors(in);
        EXPECT_EQ(n, c.n);
        const auto g = Fat32Geometry(c.mb, n);
        ASSERT_TRUE(g);
        EXPECT_EQ(g->heads, c.heads);
        EXPECT_EQ(g->sectorsPerTrack, c.spt);
        EXPECT_EQ(g->sectorsPerCluster, c.spc);
        EXPECT_EQ(g->fatSectors, c.fat);
        EXPECT_EQ(g->hiddenSectors, c.hidden);
        EXPECT_EQ(g->endCylinder, c.endCylinder);
        EXPECT_EQ(g->partitionType, c.type);
    }
}

TEST(Fat32Geometry, PartitionSectorsFollowMediaAndChip) {
    struct Case {
        bool hardDisk, chip, chipList;
        std::uint64_t n;
    };
    // For 100 MB (204800 sectors), FAT32 loses 56 sectors for a hard disk with the chip flag
    // clear, even when the chip list is set. Otherwise it loses 16 when the chip list is set, and
    // nothing else.
    const Case cases[] = {
        {true, false, false, 100 * 2048 - 56}, {true, true, false, 100 * 2048},
        {true, true, true, 100 * 2048 - 16},   {false, false, true, 100 * 2048 - 16},
        {false, false, false, 100 * 2048},     {true, false, true, 100 * 2048 - 56},
    };
    for (const auto& c : cases) {
        PartitionInputs in{100, c.hardDisk, c.chip, c.chipList};
        EXPECT_EQ(Fat32PartitionSectors(in), c.n);
        // FAT16 ignores media and chip: it always drops 10 sectors, plus 16 with a chip list, e.g.
        // 204800 − 26 = 204774.
        EXPECT_EQ(Fat16PartitionSectors(in), 100 * 2048 - 10 - (c.chipList ? 16 : 0));
        EXPECT_EQ(ShiftedBy16(in), (c.hardDisk && !c.chip) || c.chipList);
    }
}

TEST(Fat32Geometry, NoLayoutAt32MbOrLess) {
    // Sizes of 32 MB or less give no FAT32 layout. 33 MB, at its hard-disk count of 67528 sectors,
    // is accepted.
    for (std::uint32_t mb : {1u, 16u, 31u, 32u}) {
        EXPECT_FALSE(Fat32Geometry(mb, std::uint64_t{mb} * 2048));
    }
    EXPECT_TRUE(Fat32Geometry(33, 33 * 2048 - 56));
}

TEST(Fat32Geometry, AboveEightGigabytesHasNoChsGeometry) {
    const auto g = Fat32Geometry(8193, 8193ull * 2048);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->heads, 0u);
    EXPECT_EQ(g->sectorsPerTrack, 0u);
    EXPECT_EQ(g->endCylinder, 0u);
    EXPECT_EQ(g->partitionType, 0x0C);
    // At exactly 8192 MB the CHS values are still filled (255 heads), so the cut-off lies strictly
    // above 8192.
    const auto below = Fat32Geometry(8192, 8192ull * 2048);
    ASSERT_TRUE(below);
    EXPECT_EQ(below->heads, 255u);
}

// Whatever the size, the layout is a FAT32 file system the FATs can describe: the FAT grows past
// the refined size until it covers every cluster (decision D42).
TEST(Fat32Geometry, EverySizeMakesAValidFileSystem) {
    // Steps by 1 MB up to 600, then grows about 7% a round, with the product truncated back to an
    // integer.
    for (std::uint32_t mb = 33; mb <= 2'000'000; mb = mb < 600 ? mb + 1 : mb * 1.07) {
        for (const bool hardDisk : {false, true}) {
            PartitionInputs in{mb, hardDisk, false, false};
            const std::uint64_t n = Fat32PartitionSectors(in);
            const auto g = Fat32Geometry(mb, n);
            ASSERT_TRUE(g) << mb;
            const std::uint64_t size = n - g->hiddenSectors;
            // Takes 32 reserved sectors and two FAT copies off the file system (partition less
            // hidden sectors) to leave the data area.
            const std::uint64_t data = size - 32 - 2ull * g->fatSectors;
            const std::uint64_t clusters = data / g->sectorsPerCluster;
            EXPECT_GE(clusters, 65525u) << mb;
            EXPECT_LE(clusters, 0x0FFFFFF5u) << mb;
            // A 512-byte FAT sector holds 128 four-byte entries, and the FAT needs one per cluster
            // plus the two reserved entries.
            EXPECT_GE(std::uint64_t{g->fatSectors} * 128, clusters + 2) << mb;
            EXPECT_GE(g->hiddenSectors, 256u) << mb;
            EXPECT_LT(g->hiddenSectors, 768u) << mb;
        }
    }
}

// Expected FAT16 results, with the cluster count and the ImageSectors value added.
struct Fat16Case {
    std::uint32_t mb;
    bool fat12;
    std::uint32_t n;
    std::uint32_t heads;
    std::uint32_t spt;
    std::uint32_t spc;
    std::uint32_t fat;
    std::uint32_t hidden;
    std::uint32_t clusters;
    std::uint32_t image;
    std::uint8_t type;
};

TEST(Fat16Geometry, WorkedValues) {
    // For 1000 MB: 2048000 − 10 = 2047990 sectors. Less 1, 2 × 125 and 32 sectors after the 485
    // hidden ones leaves 2047222, and 2047222 / 64 = 31987 clusters.
    const Fat16Case cases[] = {
        {1000, false, 2047990, 32, 63, 64, 125, 485, 31987, 768, 0x06},
        {2048, false, 4194294, 128, 63, 64, 256, 479, 65519, 1024, 0x06},
        {16, true, 32758, 4, 32, 32, 3, 217, 1015, 256, 0x01},
        {63, true, 129014, 8, 32, 32, 12, 199, 4023, 256, 0x06},
        {64, false, 131062, 8, 32, 32, 16, 191, 4087, 256, 0x06},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mb);
        PartitionInputs in;
        in.sizeMb = c.mb;
        const std::uint64_t n = Fat16PartitionSectors(in);
        EXPECT_EQ(n, c.n);
        const auto g = Fat16Geometry(c.mb, n);
        ASSERT_TRUE(g);
        EXPECT_EQ(g->fat12, c.fat12);
        EXPECT_EQ(g->partitionSectors, c.n);
        EXPECT_EQ(g->heads, c.heads);
        EXPECT_EQ(g->sectorsPerTrack, c.spt);
        EXPECT_EQ(g->sectorsPerCluster, c.spc);
        EXPECT_EQ(g->fatSectors, c.fat);
        EXPECT_EQ(g->hiddenSectors, c.hidden);
        EXPECT_EQ(g->clusters, c.clusters);
        EXPECT_EQ(g->ImageSectors(), c.image);
        EXPECT_EQ(g->partitionType, c.type);
    }
    // The 1000 MB case's partition size.
    const auto g = Fat16Geometry(1000, 2047990);
    // 2047990 − 485 hidden = 2047505.
    EXPECT_EQ(g->partitionSectors - g->hiddenSectors, 2047505u);
}

TEST(Fat16Geometry, EverySizeMakesAValidFileSystem) {
    for (std::uint32_t mb = 1; mb <= 2048; ++mb) {
        for (const bool chipList : {false, true}) {
            PartitionInputs in{mb, false, false, chipList};
            const auto g = Fat16Geometry(mb, Fat16PartitionSectors(in));
            ASSERT_TRUE(g) << mb;
            const std::uint64_t size = g->partitionSectors - g->hiddenSectors;
            // Here the fixed area is one reserved sector, the two FATs and 32 more sectors.
            const std::uint64_t data = size - 1 - 2ull * g->fatSectors - 32;
            const std::uint64_t clusters = data / g->sectorsPerCluster;
            const std::uint64_t width = g->fat12 ? 12 : 16;
            // FAT12 is chosen exactly below 64 MB. Its cluster count stays under 4085, while FAT16
            // keeps 4085 to 65524.
            EXPECT_EQ(g->fat12, mb < 64) << mb;
            if (g->fat12) {
                EXPECT_LT(clusters, 4085u) << mb;
            } else {
                EXPECT_GE(clusters, 4085u) << mb;
                EXPECT_LE(clusters, 65524u) << mb;
            }
            // fatSectors × 4096 bits divided by the entry width counts the entries the FATs hold.
            EXPECT_GE(std::uint64_t{g->fatSectors} * 4096 / width, clusters + 2) << mb;
            EXPECT_LE(g->cylinders, 1023u) << mb;
            // Hidden sectors fall from one alignment up to, but not including, three.
            EXPECT_GE(g->hiddenSectors, g->alignment) << mb;
            EXPECT_LT(g->hiddenSectors, 3 * g->alignment) << mb;
        }
    }
    // Zero size and anything over 2048 MB give no FAT16 layout.
    EXPECT_FALSE(Fat16Geometry(0, 0));
    EXPECT_FALSE(Fat16Geometry(2049, 2049 * 2048 - 10));
}

}  // namespace
}  // namespace kvx::media
