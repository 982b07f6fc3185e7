/*
 * Tests the hub-mode transport, which carries one SCSI command as a fixed series of hub requests
 * of set sizes. BuildHubRequest lays out one request's header, HubRequestCount says how many
 * requests a data length and direction need, and HubSequence fills the CDB and data-out bytes into
 * them four at a time. SendCdb sends a whole series through the scripted host's `hub` callback,
 * which each test scripts to answer, fail or come short. HubModeTest gives it a state with hub
 * mode on and a current record naming a hub path and port.
 */
#include "transport/hub_channel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "support/scripted_host.h"
#include "transport/dispatcher.h"
#include "transport/wrapping.h"

namespace kvx {
namespace {

// Reads a little-endian 16-bit word at `at`: bytes 0x34, 0x12 give 0x1234.
std::uint16_t Le16(std::span<const std::uint8_t> r, std::size_t at) {
    return static_cast<std::uint16_t>(r[at] | (r[at + 1] << 8));
}

// The header holds the 32-bit first value little-endian (0x01020304 becomes 04 03 02 01), two zero
// bytes, then the two 16-bit values little-endian, then at offset 10 the length after the 12-byte
// header (171 - 12 = 159).
TEST(HubRequest, HeaderIsTheDescriptorRequestLayout) {
    const auto r = BuildHubRequest(HubPiece::kFirstCdb, 0x01020304, 0xBBAA, 0xDDCC);
    ASSERT_EQ(r.size(), 171u);
    EXPECT_EQ(
        std::vector<std::uint8_t>(r.begin(), r.begin() + 12),
        (std::vector<std::uint8_t>{0x04, 0x03, 0x02, 0x01, 0, 0, 0xAA, 0xBB, 0xCC, 0xDD, 159, 0}));
    EXPECT_TRUE(std::all_of(r.begin() + 12, r.end(), [](std::uint8_t b) { return b == 0; }));
    const struct {
        HubPiece piece;
        std::size_t size;
    } sizes[] = {{HubPiece::kFirstCdb, 171},
                 {HubPiece::kMoreCdb, 155},
                 {HubPiece::kDataOut, 155},
                 {HubPiece::kDataIn, 219},
                 {HubPiece::kFinal, 187}};
    // For every piece kind, the word at offset 10 is its size less the 12-byte header, e.g. 219 -
    // 12 = 207 for data in.
    for (const auto& s : sizes) {
        const auto request = BuildHubRequest(s.piece, 1, 0, 0);
        EXPECT_EQ(request.size(), s.size);
        EXPECT_EQ(Le16(request, 10), s.size - 12);
    }
}

// The table fits five pieces with no data (four CDB pieces and a final one), plus one data-in
// piece per 64 bytes begun or one data-out piece per 4 bytes begun, at least one either way: 65 in
// gives 5 + 2 = 7, 32 out gives 5 + 8 = 13. With kNone the length is ignored.
TEST(HubRequest, CountsPiecesPerDirection) {
    constexpr DataDirection kIn = DataDirection::kIn;
    constexpr DataDirection kOut = DataDirection::kOut;
    constexpr DataDirection kNone = DataDirection::kNone;
    const struct {
        std::uint32_t length;
        DataDirection direction;
        std::size_t count;
    } cases[] = {{0, kNone, 5}, {0, kIn, 6},    {1, kIn, 6},   {64, kIn, 6}, {65, kIn, 7},
                 {100, kIn, 7}, {512, kIn, 13}, {0, kOut, 6},  {3, kOut, 6}, {4, kOut, 6},
                 {5, kOut, 7},  {32, kOut, 13}, {16, kNone, 5}};
    for (const auto& c : cases) {
        EXPECT_EQ(HubRequestCount(c.length, c.direction), c.count)
            << c.length << " dir " << int(c.direction);
    }
}

// Seven pieces: four CDB pieces, two data-out pieces for the six bytes (6 / 4 rounded up), and the
// final one.
TEST(HubRequest, SequenceCarriesCdbAndDataOutInWords) {
    std::uint8_t cdb[16];
    for (int i = 0; i < 16; ++i) {
        cdb[i] = static_cast<std::uint8_t>(0x10 + i);
    }
    const std::uint8_t out[6] = {1, 2, 3, 4, 5, 6};
    const HubSequence sequence(std::span<const std::uint8_t, 16>(cdb), out, 6, DataDirection::kOut,
                               3);
    ASSERT_EQ(sequence.size(), 7u);
    std::vector<WipedBytes> seq(sequence.size());
    for (std::size_t k = 0; k < sequence.size(); ++k) {
        sequence.Put(k, seq[k]);
        EXPECT_FALSE(sequence.IsDataIn(k));
    }
    // Piece k carries CDB bytes 4k to 4k+3 as words at offsets 6 and 8: piece 1 holds 0x1514 and
    // 0x1716. Byte 0 of each CDB piece is 3, the constructor's last argument.
    for (std::size_t k = 0; k < 4; ++k) {
        EXPECT_EQ(Le16(seq[k], 6), cdb[4 * k] | (cdb[4 * k + 1] << 8)) << k;
        EXPECT_EQ(Le16(seq[k], 8), cdb[4 * k + 2] | (cdb[4 * k + 3] << 8)) << k;
        EXPECT_EQ(seq[k][0], 3);
    }
    // Data-out bytes follow the CDB in the same two words: piece 4 takes bytes 1 to 4, piece 5
    // takes 5 and 6.
    EXPECT_EQ(Le16(seq[4], 6), 0x0201);
    EXPECT_EQ(Le16(seq[4], 8), 0x0403);
    EXPECT_EQ(Le16(seq[5], 6), 0x0605);
    EXPECT_EQ(Le16(seq[5], 8), 0x0000);  // past the data: zero
    EXPECT_EQ(seq[6].size(), 187u);
    // Data in: the pieces between the CDB and the final request bring data.
    const HubSequence in(std::span<const std::uint8_t, 16>(cdb), {}, 100, DataDirection::kIn, 3);
    ASSERT_EQ(in.size(), 7u);
    for (std::size_t k = 0; k < in.size(); ++k) {
        EXPECT_EQ(in.IsDataIn(k), k == 4 || k == 5) << k;
    }
}

// Each test runs with an NT5-or-later OS type, hub mode on, and a current record on port 2 with a
// hub device path.
class HubModeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        state_.osType = kOsNt5OrLater;
        state_.hubMode = kHubModeOn;
        record_.port = 2;
        std::strcpy(record_.hubDevicePath,
                    "\\\\.\\USB#ROOT_HUB20#4&1b2c3d&0#{f18a0e88-c30c-11d0-8815-00a0c906bed8}");
        state_.current = &record_;
    }

    test::ScriptedHost host_;
    // Members are built in declaration order, so host_ exists before use_ installs it and is
    // destroyed after the override ends.
    ScopedHostOverride use_{host_};
    DeviceState state_;
    UsbDeviceRecord record_;
};

// A device end that answers data-in pieces with a counting pattern and the final one with `status`.
std::function<std::optional<std::size_t>(std::span<std::uint8_t>)> Device(std::uint8_t status,
                                                                          int* dataPieces) {
    // Pieces are told apart by size: 219 is data in, 187 is final. Data-in piece n writes n*64 +
    // offset from byte 12, so the data counts on across pieces (piece 1 starts at 64); the final
    // piece puts 0 at byte 12 and `status` at 13. Every piece answers at full size.
    return [status, dataPieces](std::span<std::uint8_t> buffer) -> std::optional<std::size_t> {
        if (buffer.size() == 219) {
            for (std::size_t i = 12; i < buffer.size(); ++i) {
                buffer[i] = static_cast<std::uint8_t>(*dataPieces * 64 + (i - 12));
            }
            ++*dataPieces;
        } else if (buffer.size() == 187) {
            buffer[12] = 0;
            buffer[13] = status;
        }
        return buffer.size();
    };
}

// The CDB asks for 100 bytes at byte 4, so two data-in pieces come: 64 bytes then 36 of the
// second's 64.
TEST_F(HubModeTest, DataInOfHundredBytesTakesSevenRequestsAndStoresExactlyHundred) {
    int pieces = 0;
    host_.hub = Device(0, &pieces);
    const std::uint8_t cdb[16] = {0x12, 0, 0, 0, 100, 0};
    std::uint8_t data[128];
    std::memset(data, 0xEE, sizeof data);
    const CommandOutcome outcome = SendCdb(state_, StateTarget(state_), cdb, 10, data, 100, kDirIn);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome.delivered, 100u);
    ASSERT_EQ(host_.hubRequests.size(), 7u);
    const std::size_t sizes[] = {171, 155, 155, 155, 219, 219, 187};
    for (std::size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(host_.hubRequests[i].size(), sizes[i]) << i;
    }
    // The first piece's first word is CDB bytes 0 and 1, 0x0012.
    EXPECT_EQ(Le16(host_.hubRequests[0], 6), 0x0012);
    EXPECT_EQ(Le16(host_.hubRequests[1], 6), 100);  // CDB bytes 4-5
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(data[i], static_cast<std::uint8_t>(i)) << i;
    }
    // Byte 100 keeps its fill, so the second piece's other 28 bytes are not stored.
    EXPECT_EQ(data[100], 0xEE);
    // The request went to the current record's hub path, and nothing was recorded in host_.sent.
    EXPECT_EQ(host_.opened.back(),
              u"\\\\.\\USB#ROOT_HUB20#4&1b2c3d&0#{f18a0e88-c30c-11d0-8815-00a0c906bed8}");
    EXPECT_TRUE(host_.sent.empty());
}

// With status 1 in the final piece, a command without data fails after its five requests, and one
// with data fails too.
TEST_F(HubModeTest, FinalStatusOneFailsWithAndWithoutData) {
    int pieces = 0;
    host_.hub = Device(1, &pieces);
    const std::uint8_t tur[16] = {0x00};
    EXPECT_FALSE(SendCdb(state_, StateTarget(state_), tur, 6, nullptr, 0, kDirNone));
    EXPECT_EQ(host_.hubRequests.size(), 5u);
    std::uint8_t data[36];
    const std::uint8_t inquiry[16] = {0x12, 0, 0, 0, 36, 0};
    const CommandOutcome refused =
        SendCdb(state_, StateTarget(state_), inquiry, 10, data, sizeof data, kDirIn);
    EXPECT_FALSE(refused);
    // The device answered, and said no: nothing counts as delivered.
    EXPECT_TRUE(refused.answer.sent);
    EXPECT_EQ(refused.delivered, 0u);
}

// Wrapping and ATAPI rewriting are both switched on, yet the first word is the CDB's own 0x8020
// and wrapCounter stays 0. Four bytes in give six requests.
TEST_F(HubModeTest, VendorCommandsAreNeverWrappedOrRewritten) {
    int pieces = 0;
    host_.hub = Device(0, &pieces);
    state_.wrapMode = kWrapAes;
    state_.atapiRewrite = kAtapiRewriteOn;
    const std::uint8_t caps[16] = {0x20, 0x80};
    std::uint8_t data[4];
    ASSERT_TRUE(SendCdb(state_, StateTarget(state_), caps, 10, data, sizeof data, kDirIn));
    EXPECT_EQ(host_.hubRequests.size(), 6u);
    EXPECT_EQ(Le16(host_.hubRequests[0], 6), 0x8020);
    EXPECT_EQ(state_.wrapCounter, 0);
}

// Each call fails at once, so three calls mean one first attempt and two restarts, each ending at
// its first piece; the device never answered, so answer.sent is false.
TEST_F(HubModeTest, FailedExchangeIsRestartedAtMostTwice) {
    int calls = 0;
    host_.hub = [&](std::span<std::uint8_t>) -> std::optional<std::size_t> {
        ++calls;
        return std::nullopt;
    };
    const std::uint8_t tur[16] = {0x00};
    const CommandOutcome refused =
        SendCdb(state_, StateTarget(state_), tur, 6, nullptr, 0, kDirNone);
    EXPECT_FALSE(refused);
    EXPECT_FALSE(refused.answer.sent);
    EXPECT_EQ(calls, 3);

    // One failure in the middle: the exchange starts again from the first CDB piece and succeeds.
    host_.hubRequests.clear();
    // The third call fails: two pieces went through, then the restart sends all five, so
    // hubRequests records 3 + 5 and index 3 is a new 171-byte first CDB piece.
    int count = 0;
    host_.hub = [&](std::span<std::uint8_t> b) -> std::optional<std::size_t> {
        if (++count == 3) {
            return std::nullopt;
        }
        if (b.size() == 187) {
            b[13] = 0;
        }
        return b.size();
    };
    EXPECT_TRUE(SendCdb(state_, StateTarget(state_), tur, 6, nullptr, 0, kDirNone));
    EXPECT_EQ(host_.hubRequests.size(), 3u + 5u);
    EXPECT_EQ(host_.hubRequests[3].size(), 171u);
}

TEST_F(HubModeTest, ShortAnswersFailCleanly) {
    // Counts from none up to one byte past the 12-byte header each fail the 100-byte read.
    for (const std::size_t returned :
         {std::size_t{0}, std::size_t{5}, std::size_t{12}, std::size_t{13}}) {
        host_.hub = [&](std::span<std::uint8_t>) -> std::optional<std::size_t> { return returned; };
        std::uint8_t data[100];
        const std::uint8_t inquiry[16] = {0x12, 0, 0, 0, 100, 0};
        EXPECT_FALSE(SendCdb(state_, StateTarget(state_), inquiry, 10, data, sizeof data, kDirIn))
            << returned;
    }
    // A count larger than the buffer is refused too.
    host_.hub = [&](std::span<std::uint8_t> b) -> std::optional<std::size_t> {
        return b.size() + 100;
    };
    const std::uint8_t tur[16] = {0x00};
    EXPECT_FALSE(SendCdb(state_, StateTarget(state_), tur, 6, nullptr, 0, kDirNone));
}

// A data-in piece shorter than asked ends the data: delivered counts only what came whole before
// it, as the pass-through counts what the device moved.
TEST_F(HubModeTest, AShortDataInPieceEndsWhatIsDelivered) {
    int pieces = 0;
    host_.hub = [&pieces](std::span<std::uint8_t> buffer) -> std::optional<std::size_t> {
        if (buffer.size() == 219) {
            std::fill(buffer.begin() + 12, buffer.end(), std::uint8_t{0xA5});
            return ++pieces == 2 ? 12 + 10 : buffer.size();
        }
        if (buffer.size() == 187) {
            buffer[13] = 0;
        }
        return buffer.size();
    };
    std::uint8_t data[200];
    const std::uint8_t inquiry[16] = {0x12, 0, 0, 0, 200, 0};
    const CommandOutcome outcome =
        SendCdb(state_, StateTarget(state_), inquiry, 10, data, sizeof data, kDirIn);
    EXPECT_TRUE(outcome.accepted);
    // 64 bytes from the first piece plus the 10 after the header of the short second one give 74.
    EXPECT_EQ(outcome.delivered, 74u);
    EXPECT_EQ(data[73], 0xA5);
    EXPECT_EQ(data[74], 0);  // the rest stays zero
    EXPECT_EQ(data[199], 0);
}

// One byte over kHubMaxTransfer fails before any request is made or the hub opened, and HubCarries
// draws the line at the same value, accepting exactly kHubMaxTransfer.
TEST_F(HubModeTest, MoreThan64KiBIsRefusedBeforeAnyRequest) {
    host_.hub = [](std::span<std::uint8_t> b) -> std::optional<std::size_t> { return b.size(); };
    std::vector<std::uint8_t> data(kHubMaxTransfer + 1);
    const std::uint8_t read[16] = {0x28};
    EXPECT_FALSE(SendCdb(state_, StateTarget(state_), read, 10, data.data(),
                         static_cast<std::uint32_t>(data.size()), kDirIn));
    EXPECT_TRUE(host_.hubRequests.empty());
    EXPECT_TRUE(host_.opened.empty());
    EXPECT_FALSE(HubCarries(state_, kHubMaxTransfer + 1));
    EXPECT_TRUE(HubCarries(state_, kHubMaxTransfer));
}

// Without a current record the command fails and no hub request is made.
TEST_F(HubModeTest, NoCurrentRecordSendsNothing) {
    state_.current = nullptr;
    const std::uint8_t tur[16] = {0x00};
    EXPECT_FALSE(SendCdb(state_, StateTarget(state_), tur, 6, nullptr, 0, kDirNone));
    EXPECT_TRUE(host_.hubRequests.empty());
}

}  // namespace
}  // namespace kvx
