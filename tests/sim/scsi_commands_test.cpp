// What the emulated bridge answers to the commands a host's own drivers send: REQUEST SENSE,
// MODE SENSE, PREVENT ALLOW MEDIUM REMOVAL, SYNCHRONIZE CACHE, READ CAPACITY(16), and on the CD
// unit GET CONFIGURATION, READ TOC and GET EVENT STATUS NOTIFICATION; the medium states of the
// secure unit; the hang fault.
#include <gtest/gtest.h>

#include "sim/bridge/bridge.h"
#include "support/sim_machine.h"
#include "tests/sim/sim_test_util.h"

namespace kvx::test {
namespace {

using sim::Unit;
using Bytes = std::vector<std::uint8_t>;
using Sense3 = std::array<std::uint8_t, 3>;

// Each triple is the sense key, ASC and ASCQ, the bytes that RequestSense below picks from
// fixed-format sense data at offsets 2, 12 and 13.
constexpr Sense3 kInvalidOpcode{0x05, 0x20, 0x00};
constexpr Sense3 kInvalidField{0x05, 0x24, 0x00};
constexpr Sense3 kNoMedium{0x02, 0x3A, 0x00};
constexpr Sense3 kIntervention{0x02, 0x04, 0x03};
constexpr Sense3 kMediumChanged{0x06, 0x28, 0x00};
constexpr Sense3 kPowerOn{0x06, 0x29, 0x00};
constexpr Sense3 kNoSaving{0x05, 0x39, 0x00};

// TEST UNIT READY, opcode 0 with no data phase.
const Bytes kTur{0, 0, 0, 0, 0, 0};
// REQUEST SENSE with an allocation length of 18 in byte 4, the full fixed-format reply.
const Bytes kRequestSense{0x03, 0, 0, 0, 18, 0};

class ScsiCommandsTest : public ::testing::Test {
  protected:
    // Must run before In, None or RequestSense, since those go through bridge, which stays null
    // until then; change edits the device's BridgeState before the bridge is built.
    void Make(const std::function<void(sim::BridgeState&)>& change = {},
              sim::Media media = sim::Media::kHdd) {
        machine.AddDevice(change, media, 64);
        bridge = machine.MakeBridge();
    }
    Ran In(Unit unit, const Bytes& cdb, std::size_t length) {
        return Exec(*bridge, unit, cdb, DataDirection::kIn, length);
    }
    Ran None(Unit unit, const Bytes& cdb) {
        return Exec(*bridge, unit, cdb, DataDirection::kNone, 0);
    }
    Sense3 RequestSense(Unit unit) {
        // The RequestSense calls in these tests go through this helper, so each also checks the
        // reply's shape: response code 0x70 (fixed format) and an additional length of 10, which
        // makes the 18 bytes asked for.
        const Ran r = In(unit, kRequestSense, 18);
        EXPECT_TRUE(r.good());
        EXPECT_EQ(r.data[0], 0x70);
        EXPECT_EQ(r.data[7], 10);
        return {r.data[2], r.data[12], r.data[13]};
    }
    Bytes Moved(const Ran& r) {
        // Keeps only the bytes the bridge reports as moved, so a short reply is compared without
        // the unused tail of the buffer.
        return Bytes(r.data.begin(), r.data.begin() + r.reply.transferred);
    }

    SimMachine machine;
    std::unique_ptr<sim::Bridge> bridge;
};

TEST_F(ScsiCommandsTest, RequestSenseReportsEachUnitsLastSenseOnce) {
    Make();
    // A unit with nothing to report answers with sense key, ASC and ASCQ all zero.
    EXPECT_EQ(RequestSense(Unit::kCd), (Sense3{0, 0, 0}));
    EXPECT_EQ(None(Unit::kCd, {0x51, 0, 0, 0, 0, 0, 0, 0, 0, 0}).sense(), kInvalidOpcode);
    // The 8-byte buffer does not match the 36 bytes the CDB asks for, and the secure unit refuses
    // it with INVALID FIELD.
    EXPECT_EQ(In(Unit::kSecure, {0x12, 0, 0, 0, 36, 0}, 8).sense(), kInvalidField);
    EXPECT_EQ(RequestSense(Unit::kCd), kInvalidOpcode);
    EXPECT_EQ(RequestSense(Unit::kCd), (Sense3{0, 0, 0}));  // reported, so gone
    // The CD unit's REQUEST SENSE calls above did not touch this: each unit keeps its own last
    // sense.
    EXPECT_EQ(RequestSense(Unit::kSecure), kInvalidField);
    // A good command clears it too.
    None(Unit::kCd, {0x51, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_TRUE(None(Unit::kCd, kTur).good());
    EXPECT_EQ(RequestSense(Unit::kCd), (Sense3{0, 0, 0}));
    // A shorter allocation moves fewer bytes; descriptor format is refused.
    EXPECT_EQ(In(Unit::kCd, {0x03, 0, 0, 0, 8, 0}, 8).reply.transferred, 8u);
    // Bit 0 of byte 1 asks for descriptor-format sense, which the bridge refuses.
    EXPECT_EQ(In(Unit::kCd, {0x03, 1, 0, 0, 18, 0}, 18).sense(), kInvalidField);
}

TEST_F(ScsiCommandsTest, RequestSenseTakesAPendingUnitAttention) {
    Make();
    // Replug leaves a power-on attention pending; REQUEST SENSE consumes it, so the TEST UNIT
    // READY after it passes.
    machine.Update([](sim::BridgeState& s) { sim::Replug(s); });
    EXPECT_EQ(RequestSense(Unit::kCd), kPowerOn);
    EXPECT_TRUE(None(Unit::kCd, kTur).good());
}

TEST_F(ScsiCommandsTest, AClosedFixedSecureUnitIsNotReadyUntilSomeoneActs) {
    // On the default HDD media a closed secure unit looks like a fixed disk that needs manual
    // intervention (02/04/03), not like an empty drive.
    Make([](sim::BridgeState& s) { s.secureOpen = false; });
    EXPECT_EQ(In(Unit::kSecure, {0x12, 0, 0, 0, 36, 0}, 36).data[1], 0x00);  // fixed
    EXPECT_EQ(None(Unit::kSecure, kTur).sense(), kIntervention);
    EXPECT_EQ(RequestSense(Unit::kSecure), kIntervention);
}

TEST_F(ScsiCommandsTest, TheClosedSecureUnitHasNoMediumAndReportsTheChangeWhenItOpens) {
    // With flash media the closed unit reports itself removable (bit 7 of INQUIRY byte 1) and
    // answers NOT READY, MEDIUM NOT PRESENT to TEST UNIT READY, REQUEST SENSE and READ
    // CAPACITY(10).
    Make(
        [](sim::BridgeState& s) {
            s.passwordSet = false;
            s.secureOpen = false;
        },
        sim::Media::kFlash);
    EXPECT_EQ(In(Unit::kSecure, {0x12, 0, 0, 0, 36, 0}, 36).data[1], 0x80);  // removable
    EXPECT_EQ(None(Unit::kSecure, kTur).sense(), kNoMedium);
    EXPECT_EQ(RequestSense(Unit::kSecure), kNoMedium);
    EXPECT_EQ(In(Unit::kSecure, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8).sense(), kNoMedium);
    // The launch (no password set) opens it: one medium change, then ready.
    ASSERT_TRUE(None(Unit::kCd, Vendor(0xC8, {5, 0, 0, 0, 0, 0, 0, 0})).good());
    EXPECT_TRUE(None(Unit::kCd, kTur).good());  // the CD unit did not change
    EXPECT_TRUE(In(Unit::kSecure, {0x12, 0, 0, 0, 36, 0}, 36).good());  // INQUIRY keeps it
    // The medium-changed attention is reported once, by the first TEST UNIT READY; INQUIRY before
    // it did not consume it, and the next command is good.
    EXPECT_EQ(None(Unit::kSecure, kTur).sense(), kMediumChanged);
    EXPECT_TRUE(None(Unit::kSecure, kTur).good());
    // A replug reports the power-on attention alone.
    machine.Update([](sim::BridgeState& s) {
        // Both a medium change and a replug are pending, yet only the power-on attention comes
        // out, and the unit is ready right after it.
        s.mediumChangedSecure = true;
        sim::Replug(s);
    });
    EXPECT_EQ(None(Unit::kSecure, kTur).sense(), kPowerOn);
    EXPECT_TRUE(None(Unit::kSecure, kTur).good());
}

TEST_F(ScsiCommandsTest, ModeSenseHeaderAndCachingPage) {
    Make();
    struct Case {
        const char* name;
        Unit unit;
        Bytes cdb;
        // The 6-byte form has a 4-byte header, the 10-byte form an 8-byte one; page code 0x08 with
        // page length 18 is the 20-byte caching page, so mode data lengths 23 and 26 give 24 and
        // 28 bytes in all.
        Bytes head;  // the header and the page's first bytes
        std::size_t moved;
    } const cases[] = {
        {"6, CD, all pages", Unit::kCd, {0x1A, 0, 0x3F, 0, 192, 0}, {23, 0, 0x80, 0, 0x08, 18}, 24},
        {"6, secure, caching",
         Unit::kSecure,
         {0x1A, 0, 0x08, 0, 192, 0},
         {23, 0, 0, 0, 0x08, 18},
         24},
        {"6, four bytes", Unit::kSecure, {0x1A, 0, 0x3F, 0, 4, 0}, {23, 0, 0, 0}, 4},
        {"10, CD",
         Unit::kCd,
         {0x5A, 0, 0x3F, 0, 0, 0, 0, 0, 255, 0},
         {0, 26, 0, 0x80, 0, 0, 0, 0, 0x08, 18},
         28},
        {"10, changeable values",
         Unit::kSecure,
         {0x5A, 0, 0x48, 0, 0, 0, 0, 0, 28, 0},
         {0, 26, 0, 0, 0, 0, 0, 0, 0x08, 18},
         28},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The allocation length sits in byte 4 of MODE SENSE(6) and in bytes 7 and 8 of MODE
        // SENSE(10); byte 7 is zero in every case, so byte 8 alone gives it.
        const std::size_t length = c.cdb[0] == 0x1A ? c.cdb[4] : c.cdb[8];
        const Ran r = In(c.unit, c.cdb, length);
        ASSERT_TRUE(r.good());
        EXPECT_EQ(r.reply.transferred, c.moved);
        EXPECT_EQ(Bytes(r.data.begin(), r.data.begin() + c.head.size()), c.head);
        // Only the cases that carry the whole caching page are checked; moved minus 18 is page
        // byte 2 (4 + 2 = 6 or 8 + 2 = 10), the byte with the write-cache-enable bit.
        if (c.moved == 24 || c.moved == 28) {
            EXPECT_EQ(r.data[c.moved - 18], 0);  // write cache off
        }
    }
    // Page 0x1C is not offered, so the request is refused as an invalid field.
    EXPECT_EQ(In(Unit::kCd, {0x1A, 0, 0x1C, 0, 192, 0}, 192).sense(), kInvalidField);
    // 0xFF sets page control to 3, saved values, which the bridge answers with SAVING PARAMETERS
    // NOT SUPPORTED.
    EXPECT_EQ(In(Unit::kCd, {0x1A, 0, 0xFF, 0, 192, 0}, 192).sense(), kNoSaving);
}

TEST_F(ScsiCommandsTest, PreventAllowAndSynchronizeCache) {
    Make();
    // Byte 4 is the prevent field: 1 prevents and 0 allows removal; the 4 two lines below sets a
    // bit outside it and is refused.
    EXPECT_TRUE(None(Unit::kCd, {0x1E, 0, 0, 0, 1, 0}).good());
    EXPECT_TRUE(None(Unit::kSecure, {0x1E, 0, 0, 0, 0, 0}).good());
    EXPECT_EQ(None(Unit::kSecure, {0x1E, 0, 0, 0, 4, 0}).sense(), kInvalidField);
    EXPECT_TRUE(None(Unit::kSecure, {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}).good());
    machine.Update([](sim::BridgeState& s) { s.secureOpen = false; });
    // SYNCHRONIZE CACHE(10) passes on an open secure unit but needs intervention once it is
    // closed, like TEST UNIT READY on a closed fixed unit.
    EXPECT_EQ(None(Unit::kSecure, {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}).sense(), kIntervention);
}

TEST_F(ScsiCommandsTest, ReadCapacity16) {
    Make();
    const auto st = machine.State();
    // SERVICE ACTION IN (0x9E) with service action 0x10 is READ CAPACITY(16); byte 13 holds the
    // allocation length of 32.
    const Bytes cdb{0x9E, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 32, 0, 0};
    const Ran r = In(Unit::kSecure, cdb, 32);
    ASSERT_TRUE(r.good());
    EXPECT_EQ(r.reply.transferred, 32u);
    std::uint64_t last = 0;
    // The first 8 reply bytes are the last logical block address, big-endian; a unit of N sectors
    // reports N - 1.
    for (int i = 0; i < 8; ++i) {
        last = last << 8 | r.data[static_cast<std::size_t>(i)];
    }
    EXPECT_EQ(last, st.secSectors - 1);
    EXPECT_EQ(Bytes(r.data.begin() + 8, r.data.begin() + 12), (Bytes{0, 0, 2, 0}));
    const Ran cd = In(Unit::kCd, cdb, 32);
    // The block length in bytes 8 to 11 is 512 on the secure unit and 2048 on the CD unit.
    EXPECT_EQ(Bytes(cd.data.begin() + 8, cd.data.begin() + 12), (Bytes{0, 0, 8, 0}));
    Bytes other = cdb;
    // Service action 0x11 is not handled and is refused as an invalid field.
    other[1] = 0x11;
    EXPECT_EQ(In(Unit::kSecure, other, 32).sense(), kInvalidField);
}

TEST_F(ScsiCommandsTest, GetConfigurationListsTheCdFeatures) {
    Make();
    // Bytes 7 and 8 give an allocation length of 0x0100, 256 bytes, far more than the 44 the reply
    // fills.
    const Ran all = In(Unit::kCd, {0x46, 0, 0, 0, 0, 0, 0, 0x01, 0, 0}, 256);
    ASSERT_TRUE(all.good());
    const Bytes d = Moved(all);
    // An 8-byte header, then features 0x0000 (8 bytes), 0x0001 (12), 0x0003 (8) and 0x001E (8);
    // the header's data length 40 is the 44 bytes minus its own 4.
    ASSERT_EQ(d.size(), 8u + 8 + 12 + 8 + 8);
    EXPECT_EQ(Bytes(d.begin(), d.begin() + 8), (Bytes{0, 0, 0, 40, 0, 0, 0x00, 0x08}));
    // Profile list: CD-ROM, current.
    EXPECT_EQ(Bytes(d.begin() + 8, d.begin() + 16), (Bytes{0, 0, 0x03, 4, 0, 0x08, 1, 0}));
    EXPECT_EQ(Bytes(d.begin() + 16, d.begin() + 20), (Bytes{0, 1, 0x0B, 8}));  // core
    EXPECT_EQ(Bytes(d.begin() + 28, d.begin() + 30), (Bytes{0, 3}));           // removable
    EXPECT_EQ(Bytes(d.begin() + 36, d.begin() + 38), (Bytes{0, 0x1E}));        // CD read
    // One feature (request type 2), and none past the last.
    const Bytes one = Moved(In(Unit::kCd, {0x46, 2, 0, 3, 0, 0, 0, 0, 64, 0}, 64));
    EXPECT_EQ(one, (Bytes{0, 0, 0, 12, 0, 0, 0, 8, 0, 3, 0x03, 4, 0x29, 0, 0, 0}));
    // Starting at 0x0028, beyond the last listed feature 0x001E, leaves the header alone with a
    // data length of 4.
    EXPECT_EQ(Moved(In(Unit::kCd, {0x46, 0, 0, 0x28, 0, 0, 0, 0, 16, 0}, 16)),
              (Bytes{0, 0, 0, 4, 0, 0, 0, 8}));
    EXPECT_EQ(In(Unit::kSecure, {0x46, 0, 0, 0, 0, 0, 0, 0, 64, 0}, 64).sense(), kInvalidOpcode);
    // Request type 3 is not a known value and is refused.
    EXPECT_EQ(In(Unit::kCd, {0x46, 3, 0, 0, 0, 0, 0, 0, 64, 0}, 64).sense(), kInvalidField);
}

TEST_F(ScsiCommandsTest, ReadTocOfTheCdArea) {
    Make();
    // cdSectors divided by 4 is used as the CD's block count, which is also the address of the
    // lead-out.
    const std::uint64_t blocks = machine.State().cdSectors / 4;
    const auto be = [](std::uint64_t v) {
        return Bytes{static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                     static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
    };
    // A data length of 18 over 20 bytes, first and last track both 1, then the descriptors of
    // track 1 at block 0 and of the lead-out 0xAA, whose address is appended next.
    Bytes toc{0, 18, 1, 1, 0, 0x14, 1, 0, 0, 0, 0, 0, 0, 0x14, 0xAA, 0};
    const Bytes leadOut = be(blocks);
    toc.insert(toc.end(), leadOut.begin(), leadOut.end());
    EXPECT_EQ(Moved(In(Unit::kCd, {0x43, 0, 0, 0, 0, 0, 0, 0, 0x20, 0}, 32)), toc);
    // MSF addresses: block + 150 frames.
    const std::uint64_t f = blocks + 150;
    // Byte 1 bit 1 asks for MSF, and starting track 0xAA in byte 6 leaves only the lead-out
    // descriptor.
    const Bytes msf = Moved(In(Unit::kCd, {0x43, 2, 0, 0, 0, 0, 0xAA, 0, 12, 0}, 12));
    EXPECT_EQ(msf,
              (Bytes{0, 10, 1, 1, 0, 0x14, 0xAA, 0, 0, static_cast<std::uint8_t>(f / 4500),
                     static_cast<std::uint8_t>(f / 75 % 60), static_cast<std::uint8_t>(f % 75)}));
    // Session information, asked in the older form (format in byte 9).
    EXPECT_EQ(Moved(In(Unit::kCd, {0x43, 0, 0, 0, 0, 0, 0, 0, 12, 0x40}, 12)),
              (Bytes{0, 10, 1, 1, 0, 0x14, 1, 0, 0, 0, 0, 0}));
    // Starting track 2 is past the only track, so the request is refused.
    EXPECT_EQ(In(Unit::kCd, {0x43, 0, 0, 0, 0, 0, 2, 0, 12, 0}, 12).sense(), kInvalidField);
    // Format 2 in byte 2 is not answered by this unit.
    EXPECT_EQ(In(Unit::kCd, {0x43, 0, 2, 0, 0, 0, 0, 0, 12, 0}, 12).sense(), kInvalidField);
    EXPECT_EQ(In(Unit::kSecure, {0x43, 0, 0, 0, 0, 0, 0, 0, 12, 0}, 12).sense(), kInvalidOpcode);
}

TEST_F(ScsiCommandsTest, EventStatusReportsAMediumPresent) {
    Make();
    // Byte 1 bit 0 asks for polled operation and byte 4 requests the media class (0x10); the reply
    // is 6 bytes of event data, class 4, supported classes 0x10, and media status 2 marking a
    // medium present.
    EXPECT_EQ(Moved(In(Unit::kCd, {0x4A, 1, 0, 0, 0x10, 0, 0, 0, 8, 0}, 8)),
              (Bytes{0, 6, 4, 0x10, 0, 2, 0, 0}));
    // For a class it does not support (0x02) the unit sets the no-event-available bit 0x80 and
    // still lists media as the class it supports.
    EXPECT_EQ(Moved(In(Unit::kCd, {0x4A, 1, 0, 0, 0x02, 0, 0, 0, 8, 0}, 8)),
              (Bytes{0, 2, 0x80, 0x10}));
    // Without the polled bit the request is refused as an invalid field.
    EXPECT_EQ(In(Unit::kCd, {0x4A, 0, 0, 0, 0x10, 0, 0, 0, 8, 0}, 8).sense(), kInvalidField);
    EXPECT_EQ(In(Unit::kSecure, {0x4A, 1, 0, 0, 0x10, 0, 0, 0, 8, 0}, 8).sense(), kInvalidOpcode);
}

TEST_F(ScsiCommandsTest, TheReplySaysWhichDataPhaseTheCommandImplies) {
    Make();
    // READ CAPACITY(10) returns 8 bytes, so a 16-byte buffer mismatches; the reply says which
    // phase and length the command needs.
    const Ran wrong = In(Unit::kCd, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 16);
    EXPECT_EQ(wrong.sense(), kInvalidField);
    ASSERT_TRUE(wrong.reply.impliedDirection.has_value());
    EXPECT_EQ(*wrong.reply.impliedDirection, DataDirection::kIn);
    EXPECT_EQ(wrong.reply.impliedLength, 8u);
    // An opcode the CD unit does not know implies no data phase, so none is reported.
    EXPECT_FALSE(None(Unit::kCd, {0x51, 0, 0, 0, 0, 0, 0, 0, 0, 0}).reply.impliedDirection);
}

TEST_F(ScsiCommandsTest, AHangFaultLeavesMatchingCommandsUnanswered) {
    // The fault matches only the vendor command with sub-code 0x80 and, with count=1, fires once.
    Make([](sim::BridgeState& s) { s.faults.push_back(*sim::ParseFault("hang sub:80 count=1")); });
    EXPECT_TRUE(None(Unit::kCd, kTur).good());  // does not match
    const Ran hung = In(Unit::kCd, Vendor(0x80), 4);
    // The command reached the device but got no answer: nothing was transferred, and the buffer
    // comes back as four 0xEE bytes.
    EXPECT_TRUE(hung.reply.delivered);
    EXPECT_TRUE(hung.reply.hung);
    EXPECT_EQ(hung.reply.transferred, 0u);
    EXPECT_EQ(hung.data, Bytes(4, 0xEE));
    // The single-use fault is removed once it has fired, and the second of the two logged commands
    // notes the hang.
    EXPECT_TRUE(machine.State().faults.empty());
    const auto log = machine.Log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_NE(log[1].note.find("hang"), std::string::npos);
    const Ran next = In(Unit::kCd, Vendor(0x80), 4);
    EXPECT_TRUE(next.good());
    EXPECT_FALSE(next.reply.hung);
    // Fields left out of the fault text are filled in when it is formatted back, here a sense of
    // 04/44/00 and a value of 0.
    EXPECT_EQ(sim::FormatFault(*sim::ParseFault("hang read count=2")),
              "hang read count=2 sense=04/44/00 value=0");
}

}  // namespace
}  // namespace kvx::test
