// Hidden-area and direct sector access against the emulated device: round trips, the bounds of
// each (64-bit arithmetic, the block region and the stamp sector out of reach), zero counts, a
// missing block, failed queries, and the hub side channel's short replies and size limit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/qda.h"
#include "sim/bridge/block_region.h"
#include "sim/bridge/provision.h"
#include "support/device_fixture.h"
#include "support/sim_library.h"
#include "tests/media/media_test_util.h"

namespace kvx::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Fills `sectors` whole sectors with a pattern. Since 31 × 512 is a multiple of 256, byte j of
// sector k works out to seed + 31·j + k (mod 256). Without the i >> 9 term every sector would
// repeat the first, so a transfer that lands one sector off would still compare equal.
Bytes Pattern(std::size_t sectors, std::uint8_t seed) {
    Bytes b(sectors * 512);
    for (std::size_t i = 0; i < b.size(); ++i) {
        b[i] = static_cast<std::uint8_t>(seed + i * 31 + (i >> 9));
    }
    return b;
}

// `result` is the library call's return value (1 on success, 0 on failure here). `error` is the
// request's errorCode after the call.
struct Transfer {
    int result;
    std::uint8_t error;
};

// `offset` is relative to the hidden area's base, not an absolute sector. `data` must hold count ×
// 512 bytes in either direction, since the library reads from or fills it through the raw pointer.
Transfer Hidden(DeviceFixture& dev, std::uint32_t offset, std::uint16_t count, bool write,
                Bytes& data) {
    QdaRequest request = dev.Request();
    request.startSector = offset;
    request.sectorCount = count;
    request.writeFlag = write ? 1 : 0;
    const int result = QDAHiddenPartRdWr(&request, data.data());
    return {result, request.errorCode};
}

// Like Hidden, but `sector` is absolute on the ordinary medium.
Transfer Direct(DeviceFixture& dev, std::uint32_t sector, std::uint16_t count, bool write,
                Bytes& data) {
    QdaRequest request = dev.Request();
    request.startSector = sector;
    request.sectorCount = count;
    request.writeFlag = write ? 1 : 0;
    const int result = QDARdWrDirect(&request, data.data());
    return {result, request.errorCode};
}

// With `aes` set, the fixture has an AES engine, and hidden-area writes go to the engine's side of
// the image, as the round-trip test reads them back.
DeviceSpec Spec(sim::Media media, bool aes) {
    DeviceSpec spec;
    spec.media = media;
    spec.aesEngine = aes;
    spec.sizeMb = 32;
    // Leave 1 MiB of hidden-area space between the secure partition and the block region.
    spec.change = [](sim::BridgeState& s) { s.secSectors -= 2048; };
    return spec;
}

struct Medium {
    const char* name;
    sim::Media media;
    bool aes;
};
// Each sector test runs once per entry, so every bound is checked on both media, with and without
// an engine.
const Medium kMedia[] = {{"hdd", sim::Media::kHdd, false},
                         {"hdd+aes", sim::Media::kHdd, true},
                         {"flash", sim::Media::kFlash, false},
                         {"flash+aes", sim::Media::kFlash, true}};

TEST(HiddenArea, WritesAndReadsBackAtTheBaseTheBlockNames) {
    for (const Medium& m : kMedia) {
        SCOPED_TRACE(m.name);
        DeviceFixture dev(Spec(m.media, m.aes));
        const sim::BridgeState s = dev.State();
        const std::uint64_t base = sim::FactoryHiddenBase(s);
        Bytes out = Pattern(4, 7);
        // Log entries before this mark belong to setup; SectorWrites only looks at commands sent
        // after it.
        const std::size_t mark = dev.LogSize();
        const Transfer w = Hidden(dev, 100, 4, true, out);
        ASSERT_EQ(w.result, 1) << int{w.error};
        // Exactly one write, at base + offset, in the hidden area when there is an engine.
        EXPECT_EQ(
            SectorWrites(dev, mark),
            (std::vector<SectorCommand>{{true, m.aes, static_cast<std::uint32_t>(base + 100), 4}}));
        EXPECT_EQ(dev.ReadImage(base + 100, 4, m.aes), out);
        // Filled with 0xEE so a read that leaves the buffer untouched cannot match the pattern.
        Bytes in(4 * 512, 0xEE);
        const Transfer r = Hidden(dev, 100, 4, false, in);
        ASSERT_EQ(r.result, 1) << int{r.error};
        EXPECT_EQ(in, out);
    }
}

TEST(HiddenArea, RequestsOutOfBoundsFailWith7AndWriteNothing) {
    for (const Medium& m : kMedia) {
        SCOPED_TRACE(m.name);
        DeviceFixture dev(Spec(m.media, m.aes));
        const sim::BridgeState s = dev.State();
        const std::uint64_t base = sim::FactoryHiddenBase(s);
        const sim::RegionSpan region = sim::BlockRegionOf(s);
        // Turns an absolute sector into the 32-bit offset Hidden takes. Negative results wrap, but
        // every case here lies above the base.
        const auto offsetOf = [base](std::uint64_t sector) {
            return static_cast<std::uint32_t>(sector - base);
        };
        struct Case {
            std::string what;
            std::uint32_t offset;
            std::uint16_t count;
            bool write;
        };
        // Every case must fail with 7, send no sector write and leave the block region's plain
        // bytes as they were. "into the region" starts one sector before the region and spills one
        // sector into it.
        std::vector<Case> cases = {
            {"offset that wraps 32 bits", 0xFFFFFFF0u, 1, true},
            {"offset that wraps, read", 0xFFFFFFF0u, 1, false},
            {"past the medium", offsetOf(s.sectors), 1, false},
            {"last sector and one more", offsetOf(s.sectors - 1), 2, false},
            {"into the region", offsetOf(region.start) - 1, 2, true},
            {"the region itself", offsetOf(region.start), 1, true},
            {"the region's last sector", offsetOf(region.start + region.sectors - 1), 1, true},
        };
        // Only a hard disk has the stamp sector, 33 sectors from the end. The two cases hit it
        // directly and from the sector below it.
        if (m.media == sim::Media::kHdd) {
            cases.push_back({"the stamp sector", offsetOf(s.sectors - 33), 1, true});
            cases.push_back({"across the stamp sector", offsetOf(s.sectors - 34), 2, true});
        }
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            Bytes data = Pattern(c.count, 3);
            const std::size_t mark = dev.LogSize();
            const sim::StoredRegion before = dev.Region();
            const Transfer t = Hidden(dev, c.offset, c.count, c.write, data);
            EXPECT_EQ(t.result, 0);
            EXPECT_EQ(t.error, 7);
            EXPECT_TRUE(SectorWrites(dev, mark).empty());
            EXPECT_EQ(dev.Region().plain, before.plain);
        }
        // Reading the region is harmless and allowed; so is writing right before it.
        Bytes two(2 * 512);
        // This read spans the last free sector and the region's first sector, and it succeeds.
        EXPECT_EQ(Hidden(dev, offsetOf(region.start) - 1, 2, false, two).result, 1);
        Bytes one = Pattern(1, 9);
        EXPECT_EQ(Hidden(dev, offsetOf(region.start) - 1, 1, true, one).result, 1);
        if (m.media == sim::Media::kHdd) {
            // The sector just below the stamp sector is still writable.
            EXPECT_EQ(Hidden(dev, offsetOf(s.sectors - 34), 1, true, one).result, 1);
        }
        // The allowed writes next to the region left it readable.
        EXPECT_TRUE(dev.Region().index.has_value());
    }
}

TEST(HiddenArea, ZeroCountsFailTheTransferWithTheirDirectionsCode) {
    DeviceFixture dev(Spec(sim::Media::kHdd, true));
    Bytes data(512);
    const std::size_t mark = dev.LogSize();
    // A zero count fails with a code that depends on direction: 38 for a read, 39 for a write.
    EXPECT_EQ(Hidden(dev, 0, 0, false, data).error, 38);
    EXPECT_EQ(Hidden(dev, 0, 0, true, data).error, 39);
    EXPECT_TRUE(SectorWrites(dev, mark).empty());
}

TEST(HiddenArea, AMissingBlockFailsWith32AndABaseOfZeroWithoutACode) {
    // The spec drops the password, and the 32 the test expects is reported as a missing block.
    DeviceFixture missing(DeviceSpec{.password = std::nullopt});
    Bytes data = Pattern(1, 1);
    std::size_t mark = missing.LogSize();
    Transfer t = Hidden(missing, 0, 1, true, data);
    EXPECT_EQ(t.result, 0);
    EXPECT_EQ(t.error, 32);
    EXPECT_TRUE(SectorWrites(missing, mark).empty());

    DeviceFixture zero;
    sim::StoredRegion region = zero.Region();
    // Zeroing the four hidden-base bytes in the stored block makes the base 0. The transfer then
    // fails without setting any error code.
    std::fill_n(region.Block().begin() + sim::datablock::kHiddenBase, 4, std::uint8_t{0});
    zero.StoreRegion(region.plain);
    mark = zero.LogSize();
    t = Hidden(zero, 0, 1, true, data);
    EXPECT_EQ(t.result, 0);
    EXPECT_EQ(t.error, 0);
    EXPECT_TRUE(SectorWrites(zero, mark).empty());
}

TEST(DirectAccess, RoundTripOnTheOrdinaryMedium) {
    DeviceFixture dev(Spec(sim::Media::kHdd, true));
    Bytes out = Pattern(3, 11);
    const std::size_t mark = dev.LogSize();
    ASSERT_EQ(Direct(dev, 5000, 3, true, out).result, 1);
    // The `false` in the logged command shows that direct access goes to the ordinary medium even
    // when the device has an engine.
    EXPECT_EQ(SectorWrites(dev, mark), (std::vector<SectorCommand>{{true, false, 5000, 3}}));
    EXPECT_EQ(dev.ReadImage(5000, 3, false), out);
    Bytes in(3 * 512);
    ASSERT_EQ(Direct(dev, 5000, 3, false, in).result, 1);
    EXPECT_EQ(in, out);
}

TEST(DirectAccess, StopsAtTheLastWholeMegabyte) {
    // 32 MiB and 1000 sectors: the sectors past the last whole megabyte are out of reach.
    DeviceSpec spec;
    spec.sizeMb = 32;
    spec.change = [](sim::BridgeState& s) {
        s.sectors += 1000;
        s.secSectors += 1000;
    };
    DeviceFixture dev(spec);
    // 32 MiB / 512 = 65536 sectors. The extra 1000 sectors in the state lie past this limit.
    const std::uint32_t limit = 32 * 2048;
    struct Case {
        std::uint32_t sector;
        std::uint16_t count;
        bool write;
        std::uint8_t error;  // 0 = succeeds
    };
    // The last two rows of the second line send 0xFFFFFFFF + 2, which wraps a 32-bit sum. It must
    // still fail with 7. {limit, 0} fails with 7 and {limit - 1, 0} fails with 38, so the
    // start-sector check comes before the zero-count check.
    const Case cases[] = {
        {limit - 1, 1, false, 0},   {limit - 1, 1, true, 0},   {limit, 1, false, 7},
        {limit, 1, true, 7},        {limit - 1, 2, false, 7},  {limit - 1, 2, true, 7},
        {0xFFFFFFFFu, 1, false, 7}, {0xFFFFFFFFu, 2, true, 7}, {limit, 0, false, 7},
        {limit - 1, 0, false, 38},  {limit - 1, 0, true, 39},  {0, 0, true, 39},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("sector " + std::to_string(c.sector) + " count " + std::to_string(c.count) +
                     (c.write ? " write" : " read"));
        // At least one sector is allocated, so `data.data()` points at real storage even for count
        // 0.
        Bytes data = Pattern(std::max<std::uint16_t>(c.count, 1), 5);
        const std::size_t mark = dev.LogSize();
        const Transfer t = Direct(dev, c.sector, c.count, c.write, data);
        EXPECT_EQ(t.result, c.error == 0 ? 1 : 0);
        EXPECT_EQ(t.error, c.error);
        // One logged write is expected only for a write that succeeds. Reads and failures log
        // none.
        EXPECT_EQ(SectorWrites(dev, mark).size(), c.write && c.error == 0 ? 1u : 0u);
    }
}

TEST(SectorAccess, AFailedDeviceQueryIsAFailure) {
    const char* faults[] = {"fail sub:80", "fail sub:d0"};
    for (const char* fault : faults) {
        SCOPED_TRACE(fault);
        DeviceFixture dev;
        Bytes data = Pattern(1, 2);
        for (const bool hidden : {true, false}) {
            // The fault is added again before each of the two paths, the hidden area first and
            // then direct access.
            dev.Update(
                [fault](sim::BridgeState& s) { s.faults.push_back(*sim::ParseFault(fault)); });
            const std::size_t mark = dev.LogSize();
            const Transfer t =
                hidden ? Hidden(dev, 0, 1, true, data) : Direct(dev, 100, 1, true, data);
            EXPECT_EQ(t.result, 0);
            // The expected code depends only on which fault was injected: 23 for "fail sub:80", 31
            // for the other.
            EXPECT_EQ(t.error, std::string(fault) == "fail sub:80" ? 23 : 31);
            EXPECT_TRUE(SectorWrites(dev, mark).empty());
        }
    }
}

// A reply shorter than the sectors asked for is a failed read on either path: the caller never
// gets a zero-filled tail as the sectors' content.
TEST(SectorAccess, AShortReadFailsWith38OnThePassThroughAndOnTheHubPath) {
    for (const bool hub : {false, true}) {
        SCOPED_TRACE(hub ? "hub side channel" : "pass-through");
        const DeviceSpec spec = Spec(sim::Media::kHdd, false);
        // On the hub run, the device is reached through the side channel once EnterHubMode has
        // switched it over.
        DeviceFixture dev(hub ? BehindHub(spec) : spec);
        if (hub) {
            EnterHubMode(dev);
        }
        // Sector 100 holds real content, so a short reply cannot pass for a correct read by
        // chance.
        dev.WriteImage(100, Pattern(1, 7), false);
        dev.Update([](sim::BridgeState& s) {
            s.faults.push_back(*sim::ParseFault("short read count=1 value=100"));
        });
        const std::size_t mark = dev.LogSize();
        // Prefilled with 0xEE, which is not the stored pattern.
        Bytes data(512, 0xEE);
        const Transfer t = Direct(dev, 100, 1, false, data);
        EXPECT_EQ(t.result, 0);
        EXPECT_EQ(t.error, 38);
        EXPECT_TRUE(dev.State().faults.empty()) << "the sector read met the fault";
        // The read went the way the test means.
        std::size_t reads = 0;
        // Counts reads of sector 100 only on the channel under test. Exactly one read shows the
        // transfer took that path and was not repeated.
        for (const auto& e : Via(dev.Log(mark), hub ? "hub" : "scsi")) {
            const auto sector = AsSectorCommand(e);
            reads += sector && !sector->write && sector->lba == 100 ? 1 : 0;
        }
        EXPECT_EQ(reads, 1u);
    }
}

// The side channel carries at most 64 KiB; a larger transfer fails with 30 before its first
// request, and never builds its requests in memory.
TEST(SectorAccess, HubTransfersOver64KiBFailWith30BeforeAnyRequest) {
    DeviceFixture dev(BehindHub(Spec(sim::Media::kHdd, false)));
    EnterHubMode(dev);
    const struct {
        std::uint16_t count;
        bool write;
    } cases[] = {{129, false}, {129, true}, {65535, false}, {65535, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + (c.write ? " write" : " read"));
        // The widening to size_t keeps the buffer at the full count × 512 bytes for the largest
        // case.
        Bytes data(std::size_t{c.count} * 512, 0x5A);
        const std::size_t mark = dev.LogSize();
        const Transfer t = Direct(dev, 0, c.count, c.write, data);
        EXPECT_EQ(t.result, 0);
        EXPECT_EQ(t.error, 30);
        // The medium query went through the side channel; no piece of the sector command did.
        const auto sent = dev.Log(mark);
        EXPECT_FALSE(Via(sent, "hub").empty());
        for (const auto& e : sent) {
            EXPECT_FALSE(AsSectorCommand(e).has_value());
            // An entry on "ctl" whose command starts with 0x20, 0xCF is taken as the first piece
            // of a side-channel sector command. None may appear.
            const bool firstPieceOfSectorCommand =
                e.via == "ctl" && e.cdb.size() >= 2 && e.cdb[0] == 0x20 && e.cdb[1] == 0xCF;
            EXPECT_FALSE(firstPieceOfSectorCommand);
        }
    }
    // A transfer of exactly 64 KiB still goes.
    Bytes data(128 * 512);
    // 128 × 512 = 65536 bytes, exactly the limit, so this transfer must succeed.
    const Transfer t = Direct(dev, 0, 128, false, data);
    EXPECT_EQ(t.result, 1) << int{t.error};
}

}  // namespace
}  // namespace kvx::test
