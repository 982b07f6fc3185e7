// Standard commands of the two units and the vendor envelopes (0x20 on USB, 0x21 on ATAPI).
#include <algorithm>
#include <array>
#include <vector>

#include "sim/bridge/aes_engine.h"
#include "sim/bridge/commands.h"
#include "sim/bridge/medium.h"

namespace kvx::sim {

// Folds the bytes most significant first, so {0x01, 0x02} gives 0x0102 = 258; with more than four
// bytes the leading ones are shifted out of the 32-bit result.
std::uint32_t BigEndian(std::span<const std::uint8_t> bytes) {
    std::uint32_t v = 0;
    for (std::uint8_t b : bytes) {
        v = (v << 8) | b;
    }
    return v;
}

// Picks the CDB length from the opcode's top three bits (the command group): 0x28 >> 5 = 1 gives
// 10, 0x9E >> 5 = 4 gives 16, and 0x12 >> 5 = 0 gives 6. Groups 3, 6 and 7 fall through to 10.
std::size_t GroupCdbLength(std::uint8_t opcode) {
    switch (opcode >> 5) {
        case 0:
            return 6;
        case 1:
        case 2:
            return 10;
        case 4:
            return 16;
        case 5:
            return 12;
        default:
            return 10;
    }
}

// Accepts a CDB of exactly its group's length, or a six-byte command sent in ten bytes whose bytes
// 6-9 are all zero. For example, TEST UNIT READY as 00 followed by nine zero bytes passes. An
// empty CDB is refused before cdb[0] is read.
bool CdbLengthFits(std::span<const std::uint8_t> cdb) {
    if (cdb.empty()) {
        return false;
    }
    const std::size_t group = GroupCdbLength(cdb[0]);
    if (cdb.size() == group) {
        return true;
    }
    return group == 6 && cdb.size() == 10 &&
           std::all_of(cdb.begin() + 6, cdb.end(), [](std::uint8_t b) { return b == 0; });
}

// Rewrites the ATAPI form into the plain form so that every sub-command handler finds its
// sub-command in byte 1. For example, 21 00 .. .. 80 becomes 20 80 .. .. 00. Anything that is not
// a ten-byte 0x20 or 0x21 CDB gives nullopt.
std::optional<std::array<std::uint8_t, 10>> VendorEnvelope(std::span<const std::uint8_t> cdb) {
    if (cdb.size() != 10 || (cdb[0] != 0x20 && cdb[0] != 0x21)) {
        return std::nullopt;
    }
    std::array<std::uint8_t, 10> envelope{};
    std::copy(cdb.begin(), cdb.end(), envelope.begin());
    if (cdb[0] == 0x21) {
        // ATAPI form: byte 1 = 0, the sub-command in byte 9.
        envelope[0] = 0x20;
        envelope[1] = cdb[9];
        envelope[9] = 0;
    }
    return envelope;
}

namespace {

// The range is inclusive and is clipped to the CDB's size, so bytes beyond the end count as zero.
// ZeroFrom(cdb, 1, 4) checks bytes 1, 2, 3 and 4.
bool ZeroFrom(std::span<const std::uint8_t> cdb, std::size_t first, std::size_t last) {
    for (std::size_t i = first; i <= last && i < cdb.size(); ++i) {
        if (cdb[i] != 0) {
            return false;
        }
    }
    return true;
}

// Fills the field from its last byte backwards and drops any high bytes that do not fit. For
// example, 0x1234 into four bytes gives 00 00 12 34.
void PutBigEndian(std::span<std::uint8_t> field, std::uint64_t value) {
    for (std::size_t i = field.size(); i-- > 0;) {
        field[i] = static_cast<std::uint8_t>(value);
        value >>= 8;
    }
}

// A data-in command of this allocation length (none when it is 0).
Shape InLength(std::uint32_t allocation) {
    return allocation == 0 ? Shape::None() : Shape::Of(DataDirection::kIn, allocation);
}

// Moves as much of a reply as the host's allocation takes.
Outcome Reply(CommandContext& c, std::span<const std::uint8_t> reply) {
    // Reports only the bytes actually copied. A 36-byte reply with an allocation of 5 copies 5
    // bytes and returns Good(5).
    const std::size_t n = std::min(c.data.size(), reply.size());
    std::copy_n(reply.begin(), n, c.data.begin());
    return Outcome::Good(static_cast<std::uint32_t>(n));
}

// Block size and block count of a unit as the host's READ(10)/WRITE(10) address it.
struct UnitGeometry {
    // Bytes per host block.
    std::uint32_t blockSize;
    // Unit size counted in host blocks, not medium sectors.
    std::uint64_t blocks;
    std::uint64_t firstSector;  // on the medium
};

// The CD unit's sector count is divided by the sectors per CD block, and integer division drops
// trailing sectors that do not fill a whole block. The secure unit addresses medium sectors one to
// one.
UnitGeometry Geometry(const BridgeState& s, Unit unit) {
    if (unit == Unit::kCd) {
        return {kCdBlockSize, s.cdSectors / (kCdBlockSize / kSectorSize), s.cdStart};
    }
    return {kSectorSize, s.secSectors, s.secStart};
}

// --- TEST UNIT READY ------------------------------------------------------------------------
Shape TestUnitReadyShape(const BridgeState&, Unit, std::span<const std::uint8_t> cdb) {
    // Reserved bytes 1-4 must be zero. The command has no data phase and no effect beyond its
    // status.
    return ZeroFrom(cdb, 1, 4) ? Shape::None() : Shape::Refuse(kInvalidField, "reserved bytes");
}

// Shared run step for commands whose only result is GOOD status with no data.
Outcome Nothing(CommandContext&) {
    return Outcome::Good(0);
}

// --- INQUIRY --------------------------------------------------------------------------------
Shape InquiryShape(const BridgeState&, Unit, std::span<const std::uint8_t> cdb) {
    // A set EVPD bit or a nonzero page code asks for a vital product data page. Only standard
    // inquiry data is served, with its allocation length taken from bytes 3-4.
    if (cdb[1] != 0 || cdb[2] != 0) {
        return Shape::Refuse(kInvalidField, "vital product data not supported");
    }
    return InLength(BigEndian(cdb.subspan(3, 2)));
}

Outcome InquiryRun(CommandContext& c) {
    const auto data = InquiryData(c.state, c.unit);
    return Reply(c, data);
}

// --- START STOP UNIT ------------------------------------------------------------------------
Shape StartStopShape(const BridgeState&, Unit, std::span<const std::uint8_t> cdb) {
    // Only the Start (0x01) and LoEj (0x02) bits of byte 4 may be set; any power condition or
    // other bit is refused.
    if ((cdb[4] & ~0x03) != 0) {
        return Shape::Refuse(kInvalidField, "power conditions not supported");
    }
    return Shape::None();
}

Outcome StartStopRun(CommandContext& c) {
    const bool loadEject = (c.cdb[4] & 0x02) != 0;
    const bool start = (c.cdb[4] & 0x01) != 0;
    // Only LoEj=1 with Start=0 acts, and only while the secure unit is open. The unit the command
    // was sent to is not checked, so an eject on either unit closes the secure unit. Every other
    // combination succeeds with no effect.
    if (loadEject && !start && c.state.secureOpen) {
        // Eject: the secure unit closes and its drive letter goes away.
        c.state.secureOpen = false;
        c.stateChanged = true;
    }
    return Outcome::Good(0);
}

// --- READ CAPACITY(10) ----------------------------------------------------------------------
Shape ReadCapacityShape(const BridgeState&, Unit, std::span<const std::uint8_t> cdb) {
    // Bytes 1-8 must be zero, and the reply is always exactly 8 bytes.
    return ZeroFrom(cdb, 1, 8) ? Shape::Of(DataDirection::kIn, 8)
                               : Shape::Refuse(kInvalidField, "reserved bytes");
}

// READ CAPACITY reports the last address, not the count. An empty unit therefore reports 0, the
// same as a one-block unit.
std::uint64_t LastBlock(const UnitGeometry& g) {
    return g.blocks == 0 ? 0 : g.blocks - 1;
}

Outcome ReadCapacityRun(CommandContext& c) {
    const UnitGeometry g = Geometry(c.state, c.unit);
    const std::uint64_t last = LastBlock(g);
    // A last block beyond 32 bits is reported as 0xFFFFFFFF, the value that sends the host to READ
    // CAPACITY(16).
    PutBigEndian(c.data.subspan(0, 4), last > 0xFFFFFFFF ? 0xFFFFFFFF : last);
    PutBigEndian(c.data.subspan(4, 4), g.blockSize);
    return Outcome::Good(8);
}

// --- READ CAPACITY(16): SERVICE ACTION IN(16), service action 0x10 -------------------------
constexpr std::uint8_t kServiceReadCapacity16 = 0x10;
// Size of the READ CAPACITY(16) reply; every byte after the block length stays zero.
constexpr std::size_t kReadCapacity16Length = 32;

Shape ServiceActionInShape(const BridgeState&, Unit, std::span<const std::uint8_t> cdb) {
    // Only service action 0x10 in the low five bits of byte 1 is accepted. The allocation length
    // comes from bytes 10-13.
    if ((cdb[1] & 0x1F) != kServiceReadCapacity16) {
        return Shape::Refuse(kInvalidField, "service action not supported");
    }
    return InLength(BigEndian(cdb.subspan(10, 4)));
}

Outcome ReadCapacity16Run(CommandContext& c) {
    const UnitGeometry g = Geometry(c.state, c.unit);
    std::vector<std::uint8_t> data(kReadCapacity16Length, 0);
    // Unlike READ CAPACITY(10), the full 64-bit last block is written here, unclamped.
    PutBigEndian(std::span(data).subspan(0, 8), LastBlock(g));
    PutBigEndian(std::span(data).subspan(8, 4), g.blockSize);
    return Reply(c, data);
}

// --- REQUEST SENSE --------------------------------------------------------------------------
Shape RequestSenseShape(const BridgeState&, Unit, std::span<const std::uint8_t> cdb) {
    // The DESC bit asks for descriptor-format sense, which is refused. A zero allocation in byte 4
    // gives no data phase.
    if ((cdb[1] & 0x01) != 0) {
        return Shape::Refuse(kInvalidField, "descriptor format sense not supported");
    }
    return InLength(cdb[4]);
}

Outcome RequestSenseRun(CommandContext& c) {
    // The unit's stored key, ASC and ASCQ are rebuilt into the 18-byte fixed format, then
    // truncated to the host's allocation.
    const auto& last = LastSense(c.state, c.unit);
    const auto data = FixedSense(Sense{last[0], last[1], last[2]});
    return Reply(c, data);
}

// --- MODE SENSE(6) / MODE SENSE(10) ---------------------------------------------------------
constexpr std::uint8_t kPageCaching = 0x08;
// A request for all pages is answered with the caching page alone.
constexpr std::uint8_t kPageAll = 0x3F;
// Page control value 3 (saved values) in bits 6-7 of byte 2.
constexpr std::uint8_t kPageControlSaved = 3;
constexpr std::uint8_t kWriteProtectBit = 0x80;  // device-specific parameter byte
constexpr std::size_t kCachingPageLength = 20;   // write cache off: every write is on the medium

// The saved-values check runs first, so it gets its own sense even when the page would also be
// refused. Page control values 0-2 all get the same reply, and the subpage byte must be zero.
Shape ModeSenseShape(std::span<const std::uint8_t> cdb, std::uint32_t allocation) {
    const std::uint8_t page = cdb[2] & 0x3F;
    if ((cdb[2] >> 6) == kPageControlSaved) {
        return Shape::Refuse(kSavingNotSupported, "no saved mode pages");
    }
    if (cdb[3] != 0 || (page != kPageCaching && page != kPageAll)) {
        return Shape::Refuse(kInvalidField, "mode page not supported");
    }
    return InLength(allocation);
}

Shape ModeSense6Shape(const BridgeState&, Unit, std::span<const std::uint8_t> cdb) {
    // MODE SENSE(6) carries its allocation length in byte 4.
    return ModeSenseShape(cdb, cdb[4]);
}

Shape ModeSense10Shape(const BridgeState&, Unit, std::span<const std::uint8_t> cdb) {
    // MODE SENSE(10) carries its allocation length in bytes 7-8.
    return ModeSenseShape(cdb, BigEndian(cdb.subspan(7, 2)));
}

// The mode parameter header (no block descriptors) and the caching page.
Outcome ModeSenseRun(CommandContext& c, std::size_t headerLength) {
    // The caching page follows a 4- or 8-byte header whose block descriptor length stays zero. The
    // page length byte is 20 - 2 = 18, and the page body is left all zero.
    std::vector<std::uint8_t> data(headerLength + kCachingPageLength, 0);
    data[headerLength] = kPageCaching;
    data[headerLength + 1] = static_cast<std::uint8_t>(kCachingPageLength - 2);
    // The mode data length excludes its own field. MODE SENSE(6) gives 24 - 1 = 23, and MODE
    // SENSE(10) gives 28 - 2 = 26.
    const std::size_t modeDataLength = data.size() - (headerLength == 4 ? 1 : 2);
    // The CD unit reports write-protected. The device-specific byte sits at offset 2 in the short
    // header and at offset 3 in the long one.
    const std::uint8_t deviceSpecific = c.unit == Unit::kCd ? kWriteProtectBit : 0;
    if (headerLength == 4) {
        data[0] = static_cast<std::uint8_t>(modeDataLength);
        data[2] = deviceSpecific;
    } else {
        PutBigEndian(std::span(data).subspan(0, 2), modeDataLength);
        data[3] = deviceSpecific;
    }
    return Reply(c, data);
}

Outcome ModeSense6Run(CommandContext& c) {
    return ModeSenseRun(c, 4);
}

Outcome ModeSense10Run(CommandContext& c) {
    return ModeSenseRun(c, 8);
}

// --- PREVENT ALLOW MEDIUM REMOVAL, SYNCHRONIZE CACHE(10) ------------------------------------
Shape PreventAllowShape(const BridgeState&, Unit, std::span<const std::uint8_t> cdb) {
    // Bytes 1-3 must be zero and only the two low bits of byte 4 may be set. The run step does
    // nothing, so the prevent setting is not kept.
    return ZeroFrom(cdb, 1, 3) && (cdb[4] & ~0x03) == 0
               ? Shape::None()
               : Shape::Refuse(kInvalidField, "reserved bytes");
}

Shape SynchronizeCacheShape(const BridgeState&, Unit, std::span<const std::uint8_t>) {
    // The CDB's address and length fields are not examined.
    return Shape::None();  // every write is already on the medium
}

// --- CD unit: GET CONFIGURATION, READ TOC, GET EVENT STATUS NOTIFICATION ---------------------
constexpr std::uint16_t kProfileCdRom = 0x0008;
constexpr std::uint8_t kLeadOutTrack = 0xAA;
constexpr std::uint8_t kDataTrackControl = 0x14;  // ADR 1, data track
constexpr std::uint32_t kMsfOffset = 150;         // the two seconds before block 0
constexpr std::uint8_t kMediaEventClass = 0x10;

// Makes the secure unit answer as though the opcode were unknown. Callers check their fields
// first, so a bad field on the secure unit is refused as an invalid field rather than an invalid
// opcode.
Shape CdOnly(Unit unit, Shape shape) {
    return unit == Unit::kCd ? shape : Shape::Refuse(kInvalidOpcode, "a CD unit command");
}

// One feature descriptor. Its additional length is sent as one byte, so data must stay under 256
// bytes.
struct Feature {
    std::uint16_t code;
    std::uint8_t versionFlags;  // version << 2, persistent 0x02, current 0x01
    std::vector<std::uint8_t> data;
};

// The reply lists the features in this table's order, which is ascending by code.
std::vector<Feature> CdFeatures() {
    return {
        {0x0000, 0x03, {0x00, 0x08, 0x01, 0x00}},  // profile list: CD-ROM, current
        {0x0001, 0x0B, {0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00}},  // core: USB
        {0x0003, 0x03, {0x29, 0x00, 0x00, 0x00}},  // removable medium: tray, eject, lock
        {0x001E, 0x09, {0x00, 0x00, 0x00, 0x00}},  // CD read
    };
}

Shape GetConfigurationShape(const BridgeState&, Unit unit, std::span<const std::uint8_t> cdb) {
    // Request type 3 is reserved. Every table entry has the current bit set, so request type 1
    // lists the same features as type 0.
    if ((cdb[1] & 0x03) == 0x03) {
        return Shape::Refuse(kInvalidField, "reserved request type");
    }
    return CdOnly(unit, InLength(BigEndian(cdb.subspan(7, 2))));
}

Outcome GetConfigurationRun(CommandContext& c) {
    // Request type 2 returns only the feature named in bytes 2-3; types 0 and 1 return every
    // feature from that code upward. A full list from 0 is 8 + 8 + 12 + 8 + 8 = 44 bytes with a
    // length field of 40. An unknown code under type 2 gives the bare header with length 4.
    const std::uint8_t requestType = c.cdb[1] & 0x03;
    const std::uint32_t first = BigEndian(c.cdb.subspan(2, 2));
    std::vector<std::uint8_t> data(8, 0);
    PutBigEndian(std::span(data).subspan(6, 2), kProfileCdRom);
    for (const Feature& f : CdFeatures()) {
        const bool wanted = requestType == 2 ? f.code == first : f.code >= first;
        if (!wanted) {
            continue;
        }
        data.insert(data.end(),
                    {static_cast<std::uint8_t>(f.code >> 8), static_cast<std::uint8_t>(f.code),
                     f.versionFlags, static_cast<std::uint8_t>(f.data.size())});
        data.insert(data.end(), f.data.begin(), f.data.end());
    }
    PutBigEndian(std::span(data).subspan(0, 4), data.size() - 4);
    return Reply(c, data);
}

// READ TOC's format: byte 2, or the older place in byte 9 bits 6-7.
std::uint8_t TocFormat(std::span<const std::uint8_t> cdb) {
    // For example, byte 2 = 0 with byte 9 = 0x40 gives format 1.
    const std::uint8_t format = cdb[2] & 0x0F;
    return format != 0 ? format : static_cast<std::uint8_t>(cdb[9] >> 6);
}

Shape ReadTocShape(const BridgeState&, Unit unit, std::span<const std::uint8_t> cdb) {
    const std::uint8_t format = TocFormat(cdb);
    // Only format 0 (TOC) and format 1 (session info) are served. For format 0, starting track 0,
    // 1 or the lead-out is accepted, and tracks 2-0xA9 are refused.
    if (format > 1) {
        return Shape::Refuse(kInvalidField, "TOC format not supported");
    }
    if (format == 0 && cdb[6] > 1 && cdb[6] != kLeadOutTrack) {
        return Shape::Refuse(kInvalidField, "no such track");
    }
    return CdOnly(unit, InLength(BigEndian(cdb.subspan(7, 2))));
}

// Appends one 8-byte track descriptor: reserved, ADR/control, track number, reserved, then the
// address.
void AppendTrack(std::vector<std::uint8_t>& data, std::uint8_t track, std::uint64_t block,
                 bool msf) {
    data.insert(data.end(), {0x00, kDataTrackControl, track, 0x00});
    if (msf) {
        // MSF counts 75 frames per second and 60 seconds per minute after a 150-frame offset.
        // Block 0 becomes 00:02:00, and block 4500 becomes 4650 frames, which is 01:02:00.
        const std::uint64_t frames = block + kMsfOffset;
        data.insert(data.end(), {0x00, static_cast<std::uint8_t>(frames / (60 * 75)),
                                 static_cast<std::uint8_t>(frames / 75 % 60),
                                 static_cast<std::uint8_t>(frames % 75)});
    } else {
        data.resize(data.size() + 4);
        PutBigEndian(std::span(data).last(4), block);
    }
}

// The data length in bytes 0-1 excludes itself. The full format 0 TOC is 4 + 8 + 8 = 20 bytes with
// a length of 18. Starting at the lead-out gives 12 bytes with a length of 10.
Outcome ReadTocRun(CommandContext& c) {
    const bool msf = (c.cdb[1] & 0x02) != 0;
    std::vector<std::uint8_t> data = {0x00, 0x00, 0x01, 0x01};  // one session, one track
    if (TocFormat(c.cdb) == 1) {
        AppendTrack(data, 1, 0, msf);  // the last session's first track
    } else {
        if (c.cdb[6] <= 1) {
            AppendTrack(data, 1, 0, msf);
        }
        // The lead-out address is the block count, one past the last readable block.
        AppendTrack(data, kLeadOutTrack, Geometry(c.state, c.unit).blocks, msf);
    }
    PutBigEndian(std::span(data).subspan(0, 2), data.size() - 2);
    return Reply(c, data);
}

Shape EventStatusShape(const BridgeState&, Unit unit, std::span<const std::uint8_t> cdb) {
    // Only polled requests (byte 1 bit 0 set) are served. The requested event classes are read
    // from byte 4 in the run step.
    if ((cdb[1] & 0x01) == 0) {
        return Shape::Refuse(kInvalidField, "only polled event status");
    }
    return CdOnly(unit, InLength(BigEndian(cdb.subspan(7, 2))));
}

Outcome EventStatusRun(CommandContext& c) {
    if ((c.cdb[4] & kMediaEventClass) == 0) {
        // No event available of a class asked for; the media class is the one supported.
        const std::vector<std::uint8_t> data = {0x00, 0x02, 0x80, kMediaEventClass};
        return Reply(c, data);
    }
    // Media class: no change, medium present, door closed.
    const std::vector<std::uint8_t> data = {0x00, 0x06, 0x04, kMediaEventClass,
                                            0x00, 0x02, 0x00, 0x00};
    return Reply(c, data);
}

// --- READ(10) / WRITE(10) -------------------------------------------------------------------
Shape ReadWriteShape(const BridgeState& s, Unit unit, std::span<const std::uint8_t> cdb,
                     bool write) {
    // A write to the CD unit is refused as write-protected before any range check.
    if (write && unit == Unit::kCd) {
        return Shape::Refuse(kWriteProtected, "the CD unit is read-only");
    }
    const UnitGeometry g = Geometry(s, unit);
    const std::uint64_t lba = BigEndian(cdb.subspan(2, 4));
    const std::uint32_t count = BigEndian(cdb.subspan(7, 2));
    // The LBA is held in 64 bits, so this sum cannot wrap. With 100 blocks, LBA 99 count 1 passes
    // and LBA 99 count 2 is refused. Because the range check runs first, a zero count is accepted
    // only up to LBA == blocks.
    if (lba + count > g.blocks) {
        return Shape::Refuse(kLbaOutOfRange, "beyond the unit's last block");
    }
    if (count == 0) {
        return Shape::None();
    }
    return Shape::Of(write ? DataDirection::kOut : DataDirection::kIn, count * g.blockSize);
}

Shape Read10Shape(const BridgeState& s, Unit unit, std::span<const std::uint8_t> cdb) {
    return ReadWriteShape(s, unit, cdb, false);
}

Shape Write10Shape(const BridgeState& s, Unit unit, std::span<const std::uint8_t> cdb) {
    return ReadWriteShape(s, unit, cdb, true);
}

// Converts the host block to an absolute medium sector. On the CD unit each block spans blockSize
// / kSectorSize sectors from the unit's start; on the secure unit the ratio is 1.
std::uint64_t FirstMediumSector(const CommandContext& c) {
    const UnitGeometry g = Geometry(c.state, c.unit);
    return g.firstSector +
           std::uint64_t{BigEndian(c.cdb.subspan(2, 4))} * (g.blockSize / kSectorSize);
}

// An empty buffer means a zero count, so nothing is read.
Outcome Read10Run(CommandContext& c) {
    if (c.data.empty()) {
        return Outcome::Good(0);
    }
    if (!ReadSectors(c.paths.medium, FirstMediumSector(c), c.data)) {
        return Outcome::Check(kMediumError, "medium image unreadable");
    }
    // The engine is given the absolute medium sector, not the unit-relative block. Deciphering
    // happens in place, and only after the raw read succeeded.
    EngineDecipher(c.state, FirstMediumSector(c), c.data);
    return Outcome::Good(static_cast<std::uint32_t>(c.data.size()));
}

Outcome Write10Run(CommandContext& c) {
    if (c.data.empty()) {
        return Outcome::Good(0);
    }
    // Only an enciphered copy of the host's data goes to the image; a failed write is reported as
    // a write fault.
    if (!WriteSectors(c.paths.medium, FirstMediumSector(c),
                      EngineEnciphered(c.state, FirstMediumSector(c), c.data))) {
        return Outcome::Check(kWriteFault, "medium image not written");
    }
    return Outcome::Good(static_cast<std::uint32_t>(c.data.size()));
}

// --- vendor envelopes ---------------------------------------------------------------------------
// The vendor command's own data length, before the ATAPI form raises a short one.
Shape VendorShape(const BridgeState& s, Unit, std::span<const std::uint8_t> cdb) {
    // The plain form on an ATAPI bus is refused on the pass-through path (RunCommand); the hub
    // side channel reaches the firmware past the storage stack and carries it as it is.
    const bool atapiForm = cdb[0] == 0x21;
    // The ATAPI form is accepted only on an ATAPI bus, and only with byte 1 zero, because its
    // sub-command travels in byte 9.
    if (atapiForm && s.bus != Bus::kAtapi) {
        return Shape::Refuse(kInvalidOpcode, "ATAPI form on a USB bus");
    }
    if (atapiForm && cdb[1] != 0) {
        return Shape::Refuse(kInvalidField, "ATAPI form with byte 1 set");
    }
    const auto envelope = VendorEnvelope(cdb);
    // Looks up the normalized sub-command and delegates the shape to it, so the sub-command's own
    // checks see the plain envelope.
    const VendorCommand* command = FindVendorCommand((*envelope)[1]);
    if (command == nullptr) {
        return Shape::Refuse(kInvalidField, "unknown vendor sub-command");
    }
    Shape shape = command->shape(s, *envelope);
    // Under the ATAPI form, a nonzero transfer shorter than kAtapiMinimumTransfer is raised to
    // that minimum; a zero-length transfer stays without a data phase.
    if (atapiForm && shape.transfer && shape.transfer->length > 0 &&
        shape.transfer->length < kAtapiMinimumTransfer) {
        shape.transfer->length = kAtapiMinimumTransfer;
    }
    return shape;
}

Outcome VendorRun(CommandContext& c) {
    const auto envelope = VendorEnvelope(c.cdb);
    const VendorCommand* command = FindVendorCommand((*envelope)[1]);
    // Recomputes the sub-command's own shape to learn its own length. The sub-command then gets a
    // view of only that many leading bytes of the possibly padded buffer.
    const Shape own = command->shape(c.state, *envelope);
    const std::uint32_t ownLength = own.transfer ? own.transfer->length : 0;
    CommandContext inner{c.state, c.paths, c.unit, *envelope,
                         c.data.first(std::min<std::size_t>(ownLength, c.data.size()))};
    Outcome outcome = command->run(inner);
    // Sets the change flag if either the outer or the inner context changed state.
    c.stateChanged = c.stateChanged || inner.stateChanged;
    // For example, a 4-byte reply in a padded buffer reports the whole buffer length as
    // transferred, not 4.
    if (outcome.good && c.data.size() > ownLength) {
        outcome.transferred = static_cast<std::uint32_t>(c.data.size());  // ATAPI padding moves too
    }
    return outcome;
}

// Looked up linearly by opcode. 0x20 and 0x21 share one shape and run pair, which tells the two
// forms apart by byte 0.
constexpr StandardCommand kStandardCommands[] = {
    {0x00, "TEST UNIT READY", true, TestUnitReadyShape, Nothing},
    {kOpRequestSense, "REQUEST SENSE", false, RequestSenseShape, RequestSenseRun},
    {kOpInquiry, "INQUIRY", false, InquiryShape, InquiryRun},
    {0x1A, "MODE SENSE(6)", false, ModeSense6Shape, ModeSense6Run},
    {0x1B, "START STOP UNIT", false, StartStopShape, StartStopRun},
    {0x1E, "PREVENT ALLOW MEDIUM REMOVAL", false, PreventAllowShape, Nothing},
    {0x20, "VENDOR", false, VendorShape, VendorRun},
    {0x21, "VENDOR (ATAPI form)", false, VendorShape, VendorRun},
    {0x25, "READ CAPACITY(10)", true, ReadCapacityShape, ReadCapacityRun},
    {0x28, "READ(10)", true, Read10Shape, Read10Run},
    {0x2A, "WRITE(10)", true, Write10Shape, Write10Run},
    {0x35, "SYNCHRONIZE CACHE(10)", true, SynchronizeCacheShape, Nothing},
    {0x43, "READ TOC", false, ReadTocShape, ReadTocRun},
    {0x46, "GET CONFIGURATION", false, GetConfigurationShape, GetConfigurationRun},
    {0x4A, "GET EVENT STATUS NOTIFICATION", false, EventStatusShape, EventStatusRun},
    {0x5A, "MODE SENSE(10)", false, ModeSense10Shape, ModeSense10Run},
    {0x9E, "READ CAPACITY(16)", true, ServiceActionInShape, ReadCapacity16Run},
};

}  // namespace

// Returns a reference to the unit's stored sense, so callers can both read and replace it.
std::array<std::uint8_t, 3>& LastSense(BridgeState& state, Unit unit) {
    return unit == Unit::kCd ? state.lastSenseCd : state.lastSenseSecure;
}

// Linear search that returns the first match, or nullptr for an opcode not in the table.
const StandardCommand* FindStandardCommand(std::uint8_t opcode) {
    for (const auto& c : kStandardCommands) {
        if (c.opcode == opcode) {
            return &c;
        }
    }
    return nullptr;
}

}  // namespace kvx::sim
