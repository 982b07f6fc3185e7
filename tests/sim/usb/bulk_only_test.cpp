// The Bulk-Only Transport state machine against a scripted target (the thirteen host/device
// cases, invalid and meaningless CBWs, reset recovery, held and cancelled requests) and against
// the emulated bridge itself.
#include "sim/usb/bulk_only.h"

#include <gtest/gtest.h>

#include <numeric>

#include "sim/usb/bridge_target.h"
#include "support/sim_machine.h"

namespace kvx::test {
namespace {

using sim::usb::BulkOnlyDevice;
using sim::usb::Completion;
using sim::usb::CswStatus;
using sim::usb::PacketStatus;
using sim::usb::SetupPacket;
using sim::usb::TargetReply;

// Endpoint addresses passed as wIndex to the CLEAR_FEATURE and GET_STATUS requests below, so a
// test can name which bulk pipe it clears or queries.
constexpr std::uint8_t kIn = sim::usb::kBulkInEndpoint;
constexpr std::uint8_t kOut = sim::usb::kBulkOutEndpoint;

// Builds a Command Block Wrapper with every multi-byte field little-endian: signature at 0, tag at
// 4, host data length at 8, flags at 12 (bit 7 set for data in), LUN at 13, CDB length at 14 and
// the CDB from 15. The CDB must fit in the bytes after offset 15. The length byte is always the
// CDB's real size, so tests that need a false length patch it afterwards.
std::vector<std::uint8_t> Cbw(std::uint32_t tag, std::uint32_t length, bool in, std::uint8_t lun,
                              std::vector<std::uint8_t> cdb) {
    std::vector<std::uint8_t> cbw(sim::usb::kCbwLength, 0);
    // Writes v as four bytes, least significant first: a length of 512 (0x200) lands as 00 02 00
    // 00.
    const auto put = [&cbw](std::size_t at, std::uint32_t v) {
        for (std::size_t i = 0; i < 4; ++i) {
            cbw[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
        }
    };
    put(0, sim::usb::kCbwSignature);
    put(4, tag);
    put(8, length);
    cbw[12] = in ? 0x80 : 0x00;
    cbw[13] = lun;
    cbw[14] = static_cast<std::uint8_t>(cdb.size());
    std::copy(cdb.begin(), cdb.end(), cbw.begin() + 15);
    return cbw;
}

// A parsed Command Status Wrapper. The status default of 0xFF matches none of the 0, 1 or 2
// statuses the tests expect, so a missing or malformed CSW fails the comparison instead of passing
// as a zero.
struct Csw {
    std::uint32_t signature = 0;
    std::uint32_t tag = 0;
    std::uint32_t residue = 0;
    std::uint8_t status = 0xFF;
};

// Parses the completion only when it succeeded and carries exactly kCswLength bytes. Anything
// else, including a stall, yields the default Csw with signature 0 and status 0xFF.
Csw ParseCsw(const Completion& c) {
    Csw csw;
    if (c.status != PacketStatus::kSuccess || c.data.size() != sim::usb::kCswLength) {
        return csw;
    }
    // Little-endian read of four bytes. The top byte is cast to uint32_t before the shift by 24,
    // so it cannot land in the sign bit of a promoted int; the lower bytes fit an int as they are.
    const auto le = [&c](std::size_t at) {
        return static_cast<std::uint32_t>(c.data[at]) | c.data[at + 1] << 8 | c.data[at + 2] << 16 |
               static_cast<std::uint32_t>(c.data[at + 3]) << 24;
    };
    csw.signature = le(0);
    csw.tag = le(4);
    csw.residue = le(8);
    csw.status = c.data[12];
    return csw;
}

// A target that answers as told and remembers what reached it.
class ScriptedTarget : public sim::usb::Target {
  public:
    // Returned unchanged by every Execute, so a test decides the outcome of each command by
    // assigning it before the command is sent.
    TargetReply reply;
    std::uint32_t produce = 0;  // data in: bytes it fills (0, 1, 2, ...)
    // Counts Execute calls; tests use it to show that an invalid or meaningless CBW never reached
    // the target.
    int calls = 0;
    // Stays 0xFF until the first Execute.
    std::uint8_t lastLun = 0xFF;
    std::vector<std::uint8_t> lastCdb;
    std::vector<std::uint8_t> lastData;
    DataDirection lastDirection = DataDirection::kNone;

    TargetReply Execute(std::uint8_t lun, std::span<const std::uint8_t> cdb,
                        std::span<std::uint8_t> data, DataDirection direction) override {
        ++calls;
        lastLun = lun;
        lastCdb.assign(cdb.begin(), cdb.end());
        lastDirection = direction;
        // Copies the buffer as the device handed it over. For data out these are the host's bytes,
        // and its size shows how large a buffer the device offered, which the thirteen cases
        // expect to equal the host's length.
        lastData.assign(data.begin(), data.end());
        // Fills at most produce bytes with 0, 1, 2, ... and never past the end of the buffer;
        // bytes beyond produce keep what the device put there.
        for (std::uint32_t i = 0; i < produce && i < data.size(); ++i) {
            data[i] = static_cast<std::uint8_t>(i);
        }
        return reply;
    }
    // Answers only wValue 0x0100, the device descriptor (type 1, index 0), with the 18 bytes 1 to
    // 18. Every other descriptor gets nullopt, which the control tests expect to become a stall.
    std::optional<std::vector<std::uint8_t>> Descriptor(std::uint16_t value, std::uint16_t,
                                                        std::uint16_t) override {
        if (value != 0x0100) {
            return std::nullopt;
        }
        std::vector<std::uint8_t> d(18);
        std::iota(d.begin(), d.end(), std::uint8_t{1});
        return d;
    }
};

// Builds the target's reply: the data direction and length the command itself implies, whether it
// succeeded, and how many bytes actually moved. The device weighs these against the host's plan
// from the CBW to choose the CSW status and residue.
TargetReply Implies(DataDirection direction, std::uint32_t length, bool good = true,
                    std::uint32_t transferred = 0) {
    TargetReply r;
    r.good = good;
    r.impliedDirection = direction;
    r.impliedLength = length;
    r.transferred = transferred;
    return r;
}

// Standard CLEAR_FEATURE(ENDPOINT_HALT): request type 0x02 addresses an endpoint, request 1 is
// CLEAR_FEATURE, feature 0 is the halt, and wIndex names the endpoint.
SetupPacket ClearHalt(std::uint8_t endpoint) {
    return {0x02, 0x01, 0, endpoint, 0};
}
// The class-specific Bulk-Only Mass Storage Reset: request type 0x21 (class, interface), request
// 0xFF, interface 0, no data stage.
SetupPacket BulkOnlyResetRequest() {
    return {0x21, 0xFF, 0, 0, 0};
}

class BulkOnlyTest : public ::testing::Test {
  protected:
    // One transaction as usb-storage runs it: CBW, data phase (a stall cleared), CSW.
    struct Result {
        std::vector<std::uint8_t> data;
        bool dataStalled = false;
        Csw csw;
    };

    // Sends a CBW with tag 7, LUN 0 and a six-byte INQUIRY CDB in every case, so each CSW can be
    // checked for tag 7. Data in is read in requests of at most 512 bytes until the host length is
    // used up, a short packet arrives or the pipe stalls. Data out goes in one request padded with
    // 0x5A. The CSW is read last.
    Result Transact(std::uint32_t hostLength, DataDirection hostDirection,
                    std::vector<std::uint8_t> dataOut = {}) {
        Result r;
        const auto sent = device.BulkOut(
            next++,
            Cbw(7, hostLength, hostDirection == DataDirection::kIn, 0, {0x12, 0, 0, 0, 0, 0}));
        EXPECT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent.at(0).status, PacketStatus::kSuccess);
        if (hostDirection == DataDirection::kIn) {
            std::uint32_t left = hostLength;
            while (left > 0) {
                // 512 is taken as the bulk packet size. A completion shorter than its request ends
                // the data phase, as a short packet would.
                const auto got = device.BulkIn(next++, std::min<std::uint32_t>(left, 512));
                EXPECT_EQ(got.size(), 1u);
                // A stall ends the data phase. The host clears the IN halt before asking for the
                // CSW, and the clear itself must be accepted.
                if (got.at(0).status == PacketStatus::kStall) {
                    r.dataStalled = true;
                    EXPECT_FALSE(device.Control(ClearHalt(kIn), {}).stall);
                    break;
                }
                r.data.insert(r.data.end(), got[0].data.begin(), got[0].data.end());
                // Judged against the size asked for, before left shrinks. With 1024 expected and
                // 600 delivered, the first 512 fills its request, then 88 is short and stops the
                // loop with left at 424.
                const bool shortPacket = got[0].length < std::min<std::uint32_t>(left, 512);
                left -= got[0].length;
                if (shortPacket) {
                    break;
                }
            }
        } else if (hostDirection == DataDirection::kOut) {
            // Pads or cuts the payload to exactly the host length the CBW announced, filling added
            // bytes with 0x5A.
            dataOut.resize(hostLength, 0x5A);
            const auto got = device.BulkOut(next++, dataOut);
            // At least one completion, because the same call may also complete a request the
            // device was holding.
            EXPECT_GE(got.size(), 1u);
            if (got.at(0).status == PacketStatus::kStall) {
                r.dataStalled = true;
                EXPECT_FALSE(device.Control(ClearHalt(kOut), {}).stall);
            }
        }
        // The CSW request follows any data phase; a device still expecting data would hold it
        // rather than answer.
        const auto status = device.BulkIn(next++, sim::usb::kCswLength);
        EXPECT_EQ(status.size(), 1u);
        if (!status.empty()) {
            r.csw = ParseCsw(status[0]);
        }
        // Every outcome, including phase errors and stalls, must return the machine to waiting for
        // a CBW; the thirteen cases rely on this to reuse one device.
        EXPECT_EQ(device.phase(), BulkOnlyDevice::Phase::kCommand);
        return r;
    }

    ScriptedTarget target;
    BulkOnlyDevice device{target};
    // Request ids, unique across the fixture's life, so completions can be told apart.
    std::uint64_t next = 1;
};

// One row of the host/device comparison: the host's plan, the target's reply and how many bytes it
// fills, then the expected CSW status and residue, the data-in bytes and whether the data phase
// stalled.
struct HostDeviceCase {
    const char* name;
    DataDirection hostDirection;
    std::uint32_t hostLength;
    TargetReply reply;
    std::uint32_t produce;
    CswStatus status;
    std::uint32_t residue;
    std::uint32_t dataBytes;  // data in that reaches the host
    bool dataStalled;
};

// Hn, Hi and Ho mean the host expects no data, data in or data out; Dn, Di and Do mean the same
// for the device. The residue is the host length less what moved. In case 5 the host asks for 64
// and the target moves 36, so 36 bytes arrive as a short packet with no stall and a residue of 28.
TEST_F(BulkOnlyTest, TheThirteenCases) {
    using D = DataDirection;
    const HostDeviceCase cases[] = {
        {"1 Hn=Dn", D::kNone, 0, Implies(D::kNone, 0), 0, CswStatus::kPassed, 0, 0, false},
        {"2 Hn<Di", D::kNone, 0, Implies(D::kIn, 8), 0, CswStatus::kPhaseError, 0, 0, false},
        {"3 Hn<Do", D::kNone, 0, Implies(D::kOut, 8), 0, CswStatus::kPhaseError, 0, 0, false},
        {"4 Hi>Dn", D::kIn, 64, Implies(D::kNone, 0), 0, CswStatus::kPassed, 64, 0, true},
        {"5 Hi>Di", D::kIn, 64, Implies(D::kIn, 64, true, 36), 36, CswStatus::kPassed, 28, 36,
         false},
        {"6 Hi=Di", D::kIn, 36, Implies(D::kIn, 36, true, 36), 36, CswStatus::kPassed, 0, 36,
         false},
        {"7 Hi<Di", D::kIn, 8, Implies(D::kIn, 36, false), 0, CswStatus::kPhaseError, 8, 0, true},
        {"8 Hi<>Do", D::kIn, 8, Implies(D::kOut, 8, false), 0, CswStatus::kPhaseError, 8, 0, true},
        {"9 Ho>Dn", D::kOut, 64, Implies(D::kNone, 0), 0, CswStatus::kPassed, 64, 0, false},
        {"10 Ho<>Di", D::kOut, 8, Implies(D::kIn, 8, false), 0, CswStatus::kPhaseError, 8, 0,
         false},
        {"11 Ho>Do", D::kOut, 64, Implies(D::kOut, 32, true, 32), 0, CswStatus::kPassed, 32, 0,
         false},
        {"12 Ho=Do", D::kOut, 32, Implies(D::kOut, 32, true, 32), 0, CswStatus::kPassed, 0, 0,
         false},
        {"13 Ho<Do", D::kOut, 8, Implies(D::kOut, 32, false), 0, CswStatus::kPhaseError, 8, 0,
         false},
    };
    // All rows run in order on one device and one target; each needs the previous transaction to
    // have ended in the command phase.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        target.reply = c.reply;
        target.produce = c.produce;
        const Result r = Transact(c.hostLength, c.hostDirection);
        EXPECT_EQ(r.csw.signature, sim::usb::kCswSignature);
        EXPECT_EQ(r.csw.tag, 7u);
        EXPECT_EQ(r.csw.status, static_cast<std::uint8_t>(c.status));
        EXPECT_EQ(r.csw.residue, c.residue);
        EXPECT_EQ(r.data.size(), c.dataBytes);
        EXPECT_EQ(r.dataStalled, c.dataStalled);
        // The target always gets the host's direction and a buffer of the host's length, even
        // where its reply then implies something else; the mismatch shows only in the CSW.
        EXPECT_EQ(target.lastDirection, c.hostDirection);
        EXPECT_EQ(target.lastData.size(), c.hostLength);
    }
}

// WRITE(10) to LUN 1 for 1536 bytes, sent in pieces of 1000 and 536. The target runs only once the
// full host length has arrived, and then sees all of it in one buffer.
TEST_F(BulkOnlyTest, DataOutReachesTheTargetWhole) {
    target.reply = Implies(DataDirection::kOut, 1536, true, 1536);
    device.BulkOut(next++, Cbw(3, 1536, false, 1, {0x2A, 0, 0, 0, 0, 0, 0, 0, 3, 0}));
    std::vector<std::uint8_t> data(1536);
    std::iota(data.begin(), data.end(), std::uint8_t{0});
    // In pieces, as the host may send them.
    EXPECT_EQ(device.BulkOut(next++, std::span(data).first(1000)).at(0).length, 1000u);
    // No target call after 1000 of 1536 bytes: the command waits for the whole data phase.
    EXPECT_EQ(target.calls, 0);
    device.BulkOut(next++, std::span(data).subspan(1000));
    EXPECT_EQ(target.calls, 1);
    EXPECT_EQ(target.lastLun, 1);
    EXPECT_EQ(target.lastData, data);
    EXPECT_EQ(target.lastCdb.size(), 10u);
    // The CSW is read with a 13-byte request and reports status 0, passed.
    EXPECT_EQ(ParseCsw(device.BulkIn(next++, 13).at(0)).status, 0);
}

TEST_F(BulkOnlyTest, ShortDataInEndsWithAShortPacketOrAStall) {
    // 600 of 1024 bytes: 512, then a short 88, then the status.
    target.reply = Implies(DataDirection::kIn, 1024, true, 600);
    // produce matches transferred, so the last byte received is the target's own: index 599 is
    // written as 599 mod 256, which is 87.
    target.produce = 600;
    Result r = Transact(1024, DataDirection::kIn);
    EXPECT_EQ(r.data.size(), 600u);
    EXPECT_FALSE(r.dataStalled);
    EXPECT_EQ(r.csw.residue, 424u);
    EXPECT_EQ(r.data[599], static_cast<std::uint8_t>(599));
    // 512 of 1024: a full packet cannot end the phase, the IN pipe stalls.
    target.reply = Implies(DataDirection::kIn, 1024, true, 512);
    target.produce = 512;
    r = Transact(1024, DataDirection::kIn);
    EXPECT_EQ(r.data.size(), 512u);
    // The host's second 512-byte request finds no more data and stalls. The residue is 1024 - 512
    // = 512, and the status stays passed because the command succeeded.
    EXPECT_TRUE(r.dataStalled);
    EXPECT_EQ(r.csw.residue, 512u);
    EXPECT_EQ(r.csw.status, 0);
}

// The target fails an 18-byte data-in command without moving anything. The device stalls the IN
// pipe instead of sending data, then reports status 1 (failed) with the whole 18 bytes as residue.
TEST_F(BulkOnlyTest, AFailedCommandReportsFailedWithTheWholeResidue) {
    target.reply = Implies(DataDirection::kIn, 18, false);
    const Result r = Transact(18, DataDirection::kIn);
    EXPECT_TRUE(r.dataStalled);
    EXPECT_EQ(r.csw.status, 1);
    EXPECT_EQ(r.csw.residue, 18u);
}

// Two invalid CBWs in turn: one with a wrong signature and one a byte longer than kCbwLength. Each
// halts both pipes, and only the full reset recovery sequence brings the device back.
TEST_F(BulkOnlyTest, AnInvalidCbwStallsBothPipesUntilResetRecovery) {
    target.reply = Implies(DataDirection::kNone, 0);
    for (const bool badSignature : {true, false}) {
        SCOPED_TRACE(badSignature ? "signature" : "length");
        auto cbw = Cbw(1, 0, false, 0, {0, 0, 0, 0, 0, 0});
        if (badSignature) {
            cbw[0] = 'X';
        } else {
            cbw.push_back(0);  // 32 bytes
        }
        EXPECT_EQ(device.BulkOut(next++, cbw).at(0).status, PacketStatus::kStall);
        EXPECT_TRUE(device.inHalted());
        EXPECT_TRUE(device.outHalted());
        // Clearing the halts alone does not bring the device back.
        EXPECT_FALSE(device.Control(ClearHalt(kIn), {}).stall);
        EXPECT_FALSE(device.Control(ClearHalt(kOut), {}).stall);
        // After the clears both pipes still stall: a CSW request and even a valid CBW are refused,
        // so the halts stay in force until the class reset.
        EXPECT_EQ(device.BulkIn(next++, 13).at(0).status, PacketStatus::kStall);
        EXPECT_EQ(device.BulkOut(next++, Cbw(2, 0, false, 0, {0, 0, 0, 0, 0, 0})).at(0).status,
                  PacketStatus::kStall);
        // GET_STATUS on the IN endpoint answers 1, 0, which has the halt bit set, so the earlier
        // CLEAR_FEATURE did not leave the pipe free.
        const auto status = device.Control({0x82, 0x00, 0, kIn, 2}, {});
        EXPECT_EQ(status.data, (std::vector<std::uint8_t>{1, 0}));
        // Reset recovery: the class reset, then both halts cleared.
        EXPECT_FALSE(device.Control(BulkOnlyResetRequest(), {}).stall);
        // The halts are cleared after the class reset; in that order the device accepts the next
        // transaction.
        EXPECT_FALSE(device.Control(ClearHalt(kIn), {}).stall);
        EXPECT_FALSE(device.Control(ClearHalt(kOut), {}).stall);
        EXPECT_EQ(Transact(0, DataDirection::kNone).csw.status, 0);
    }
    EXPECT_EQ(target.calls, 2);  // only the commands after each recovery
}

// CBWs whose form is valid but which name LUN 2, a CDB length of 0 or 17, or a reserved flag bit.
// The device takes each one, stalls the data phase and answers status 1 with the whole 36 bytes as
// residue, without calling the target.
TEST_F(BulkOnlyTest, AMeaninglessCbwFailsWithoutReachingAUnit) {
    struct Case {
        const char* name;
        std::uint8_t lun;
        std::size_t cdbLength;
        std::uint8_t flags;
    } const cases[] = {
        {"LUN 2", 2, 6, 0x80},
        {"CDB length 0", 0, 0, 0x80},
        {"CDB length 17", 0, 17, 0x80},
        {"reserved flag bit", 0, 6, 0x81},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto cbw = Cbw(9, 36, true, c.lun, {0x12, 0, 0, 0, 36, 0});
        // Overwrites the CDB-length byte and the flags after building, so the six CDB bytes stay
        // in place while the wrapper claims another length or sets a reserved bit.
        cbw[14] = static_cast<std::uint8_t>(c.cdbLength);
        cbw[12] = c.flags;
        device.BulkOut(next++, cbw);
        // The 36-byte data-in request stalls, and the host clears the IN halt before reading the
        // CSW.
        EXPECT_EQ(device.BulkIn(next++, 36).at(0).status, PacketStatus::kStall);
        device.Control(ClearHalt(kIn), {});
        const Csw csw = ParseCsw(device.BulkIn(next++, 13).at(0));
        EXPECT_EQ(csw.status, 1);
        EXPECT_EQ(csw.residue, 36u);
    }
    EXPECT_EQ(target.calls, 0);
}

// The cases run in order on the same device. GET MAX LUN answers 1, meaning LUNs 0 and 1, and only
// on interface 0 with a one-byte length. The reset stalls when it carries data. The device
// descriptor is cut to the 8 bytes asked for. GET_STATUS answers two zero bytes for the device and
// for an unhalted OUT endpoint. Unknown endpoints, vendor requests and SET_DESCRIPTOR stall.
TEST_F(BulkOnlyTest, ControlRequests) {
    struct Case {
        const char* name;
        SetupPacket setup;
        bool stall;
        std::vector<std::uint8_t> data;
    } const cases[] = {
        {"GET MAX LUN", {0xA1, 0xFE, 0, 0, 1}, false, {1}},
        {"GET MAX LUN, other interface", {0xA1, 0xFE, 0, 1, 1}, true, {}},
        {"GET MAX LUN, two bytes", {0xA1, 0xFE, 0, 0, 2}, true, {}},
        {"reset with data", {0x21, 0xFF, 0, 0, 1}, true, {}},
        {"device descriptor, 8 bytes", {0x80, 0x06, 0x0100, 0, 8}, false, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"unknown descriptor", {0x80, 0x06, 0x0600, 0, 10}, true, {}},
        {"device status", {0x80, 0x00, 0, 0, 2}, false, {0, 0}},
        {"endpoint status", {0x82, 0x00, 0, kOut, 2}, false, {0, 0}},
        {"status of an endpoint it lacks", {0x82, 0x00, 0, 0x83, 2}, true, {}},
        {"vendor request", {0xC0, 0x01, 0, 0, 4}, true, {}},
        {"SET_DESCRIPTOR", {0x00, 0x07, 0x0100, 0, 18}, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto reply = device.Control(c.setup, {});
        EXPECT_EQ(reply.stall, c.stall);
        EXPECT_EQ(reply.data, c.data);
    }
    // SET_FEATURE halts an endpoint, CLEAR_FEATURE frees it.
    EXPECT_FALSE(device.Control({0x02, 0x03, 0, kOut, 0}, {}).stall);
    EXPECT_TRUE(device.outHalted());
    // With the OUT endpoint halted by SET_FEATURE, even a valid CBW is stalled instead of run.
    EXPECT_EQ(device.BulkOut(next++, Cbw(1, 0, false, 0, {0, 0, 0, 0, 0, 0})).at(0).status,
              PacketStatus::kStall);
    device.Control(ClearHalt(kOut), {});
    EXPECT_FALSE(device.outHalted());
}

// A BulkIn with no data ready returns no completion and is held. It is answered later, under its
// own id, by the call that makes its data available.
TEST_F(BulkOnlyTest, AnEarlyInRequestIsHeldAndAnsweredLater) {
    target.reply = Implies(DataDirection::kIn, 36, true, 36);
    target.produce = 36;
    // The host asks for data before the CBW: nothing yet.
    EXPECT_TRUE(device.BulkIn(100, 36).empty());
    EXPECT_EQ(device.held(), 1u);
    // The CBW's BulkOut returns its own completion first, then the held request 100 filled with
    // the 36 INQUIRY bytes.
    const auto done = device.BulkOut(101, Cbw(5, 36, true, 0, {0x12, 0, 0, 0, 36, 0}));
    ASSERT_EQ(done.size(), 2u);  // the CBW, then the held request with the data
    EXPECT_EQ(done[1].id, 100u);
    EXPECT_EQ(done[1].data.size(), 36u);
    EXPECT_EQ(ParseCsw(device.BulkIn(102, 13).at(0)).tag, 5u);
    // A status request during data out waits for the data.
    target.reply = Implies(DataDirection::kOut, 512, true, 512);
    // WRITE(10) to LUN 1 for 512 bytes. The CSW request 104 arrives before the data and is held.
    device.BulkOut(103, Cbw(6, 512, false, 1, {0x2A, 0, 0, 0, 0, 0, 0, 0, 1, 0}));
    EXPECT_TRUE(device.BulkIn(104, 13).empty());
    // The BulkOut carrying the data completes first, then the held CSW request 104 with tag 6.
    const auto after = device.BulkOut(105, std::vector<std::uint8_t>(512, 1));
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[1].id, 104u);
    EXPECT_EQ(ParseCsw(after[1]).tag, 6u);
}

// A packet as long as a CBW that arrives on OUT during data in is stalled, not read as a new
// command, and the phase stays kDataIn.
TEST_F(BulkOnlyTest, DataOutDuringDataInIsStalled) {
    target.reply = Implies(DataDirection::kIn, 36, true, 36);
    target.produce = 36;
    device.BulkOut(next++, Cbw(5, 36, true, 0, {0x12, 0, 0, 0, 36, 0}));
    EXPECT_EQ(device.BulkOut(next++, std::vector<std::uint8_t>(31, 0)).at(0).status,
              PacketStatus::kStall);
    EXPECT_EQ(device.phase(), BulkOnlyDevice::Phase::kDataIn);
}

// A hung reply leaves the device in kHung, where both the data request and the CSW request are
// held without an answer.
TEST_F(BulkOnlyTest, AHungCommandIsAnsweredOnlyByACancelAndRecoversAfterAReset) {
    target.reply.hung = true;
    device.BulkOut(next++, Cbw(8, 18, true, 1, {0x03, 0, 0, 0, 18, 0}));
    EXPECT_EQ(device.phase(), BulkOnlyDevice::Phase::kHung);
    EXPECT_TRUE(device.BulkIn(50, 18).empty());
    EXPECT_TRUE(device.BulkIn(51, 13).empty());
    EXPECT_FALSE(device.Cancel(999).has_value());  // not held: nothing to answer
    // Cancel answers the held request 50 with kCancelled and leaves request 51 held.
    const auto cancelled = device.Cancel(50);
    ASSERT_TRUE(cancelled.has_value());
    EXPECT_EQ(cancelled->status, PacketStatus::kCancelled);
    EXPECT_EQ(cancelled->id, 50u);
    EXPECT_EQ(device.held(), 1u);
    // The host's reset drops the rest without an answer; the device works again.
    device.Reset();
    // Reset drops the held requests without producing completions.
    EXPECT_EQ(device.held(), 0u);
    // A fresh reply from Implies, which does not set hung, lets the next transaction complete.
    target.reply = Implies(DataDirection::kNone, 0);
    EXPECT_EQ(Transact(0, DataDirection::kNone).csw.status, 0);
    // A Bulk-Only reset recovers as well.
    target.reply.hung = true;
    // A hung zero-length command; its CSW request is held until the class reset below drops it.
    device.BulkOut(next++, Cbw(9, 0, false, 0, {0, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(device.BulkIn(next++, 13).empty());
    // The Bulk-Only reset alone is enough here, because nothing stalled and no halt needs
    // clearing.
    device.Control(BulkOnlyResetRequest(), {});
    EXPECT_EQ(device.held(), 0u);
    target.reply = Implies(DataDirection::kNone, 0);
    EXPECT_EQ(Transact(0, DataDirection::kNone).csw.status, 0);
}

// The same machine in front of the emulated bridge: commands reach it with their LUN, the log
// records them, and REQUEST SENSE over the transport reports a failed command's sense.
TEST(BulkOnlyBridgeTest, CommandsReachTheBridgeThroughTheTransport) {
    // A simulated machine with one device whose serial string is set through its state. The bridge
    // built from it is wrapped as the Bulk-Only target.
    SimMachine machine;
    machine.AddDevice([](sim::BridgeState& s) { s.serial = "USBTEST0001"; });
    auto bridge = machine.MakeBridge();
    sim::usb::BridgeTarget target(*bridge);
    BulkOnlyDevice device(target);
    std::uint64_t id = 1;
    // Runs one command, always flagged data in: a CBW with tag 1 and the given LUN, then one data
    // request of the full length when there is one (a stall is cleared and yields no data), then
    // the CSW. Returns the data with the parsed CSW.
    const auto run = [&](std::uint8_t lun, std::vector<std::uint8_t> cdb, std::uint32_t length) {
        device.BulkOut(id++, Cbw(1, length, true, lun, std::move(cdb)));
        std::vector<std::uint8_t> data;
        if (length > 0) {
            const auto got = device.BulkIn(id++, length);
            if (got.at(0).status == PacketStatus::kStall) {
                device.Control(ClearHalt(kIn), {});
            } else {
                data = got[0].data;
            }
        }
        return std::make_pair(data, ParseCsw(device.BulkIn(id++, 13).at(0)));
    };
    // INQUIRY for 36 bytes. Byte 0 is the peripheral device type, which tells the two LUNs apart.
    const auto [inquiry, inquiryStatus] = run(0, {0x12, 0, 0, 0, 36, 0}, 36);
    EXPECT_EQ(inquiryStatus.status, 0);
    ASSERT_EQ(inquiry.size(), 36u);
    EXPECT_EQ(inquiry[0], 0x05);  // LUN 0: the CD unit
    const auto [secure, secureStatus] = run(1, {0x12, 0, 0, 0, 36, 0}, 36);
    EXPECT_EQ(secure.at(0), 0x00);  // LUN 1: the secure unit
    // A vendor command, then an opcode the device does not know.
    const auto [caps, capsStatus] = run(0, {0x20, 0x80, 0, 0, 0, 0, 0, 0, 0, 0}, 4);
    EXPECT_EQ(capsStatus.status, 0);
    EXPECT_EQ(caps.size(), 4u);
    // The bridge does not know opcode 0x51, so it answers status 1 with nothing transferred and
    // the full 2 bytes as residue.
    const auto [none, unknown] = run(0, {0x51, 0, 0, 0, 0, 0, 0, 0, 2, 0}, 2);
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(unknown.residue, 2u);
    // REQUEST SENSE after the failure returns fixed-format sense data. Byte 2 is the sense key, 5
    // for ILLEGAL REQUEST, and byte 12 is the additional sense code, 0x20 for an invalid command
    // operation code.
    const auto [sense, senseStatus] = run(0, {0x03, 0, 0, 0, 18, 0}, 18);
    ASSERT_EQ(sense.size(), 18u);
    EXPECT_EQ(sense[2], 0x05);
    EXPECT_EQ(sense[12], 0x20);
    // A host plan longer than the command's: the device meant less and refuses (case 4 shape).
    const auto [longer, longerStatus] = run(0, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 16);
    EXPECT_EQ(longerStatus.status, 1);
    // A host plan shorter than the command's: a phase error.
    const auto [shorter, shorterStatus] = run(0, {0x12, 0, 0, 0, 36, 0}, 8);
    EXPECT_EQ(shorterStatus.status, 2);
    // Seven commands went through the transport, so the log holds at least seven entries in the
    // order they were run.
    const auto log = machine.Log();
    ASSERT_GE(log.size(), 7u);
    EXPECT_EQ(log[0].unit, "cd");
    EXPECT_EQ(log[1].unit, "sec");
    EXPECT_EQ(log[2].cdb.at(1), 0x80);
    // The serial string comes from the device's state.
    const auto serial = device.Control({0x80, 0x06, 0x0303, 0x0409, 255}, {});
    ASSERT_FALSE(serial.stall);
    std::string text;
    for (std::size_t i = 2; i < serial.data.size(); i += 2) {
        text += static_cast<char>(serial.data[i]);
    }
    EXPECT_EQ(text, "USBTEST0001");
    // GET MAX LUN through the bridge answers 1, the highest LUN, which matches the two units seen
    // above.
    EXPECT_EQ(device.Control({0xA1, 0xFE, 0, 0, 1}, {}).data, std::vector<std::uint8_t>{1});
}

}  // namespace
}  // namespace kvx::test
