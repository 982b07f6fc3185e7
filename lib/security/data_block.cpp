/*
 * Finds, decrypts, edits and rewrites the data block that holds the password records near the end
 * of the medium. BlockRegionPlace picks the sector range and LocateDataBlock reads it, decrypts it
 * in place under RegionKey's key and records the first sector carrying the signature. Callers edit
 * that sector, then RewriteRegion encrypts the whole region and writes it back with retries.
 * PutPasswordRecord and the hint scramblers fill the password fields, and the big-endian helpers
 * read and write the block's number fields.
 */
#include "security/data_block.h"

#include <algorithm>
#include <cstring>

#include "crypto/aes_reversed.h"
#include "crypto/byte_scramble.h"
#include "crypto/sha256.h"
#include "crypto/wipe.h"
#include "frame/export_frame.h"
#include "security/authenticate.h"
#include "transport/vendor.h"

namespace kvx {
namespace {

// Flash keeps its region in the last ten sectors of the medium; hard disks use six sectors
// starting 40 sectors before the end.
constexpr std::uint16_t kFlashRegionSectors = 10;
constexpr std::uint32_t kFlashRegionFromEnd = 10;
constexpr std::uint16_t kDiskRegionSectors = 6;
constexpr std::uint32_t kDiskRegionFromEnd = 40;
// Total tries for one write, the first try included.
constexpr int kWriteAttempts = 4;
// AES block length; ProtectRegion works in pieces of this size.
constexpr std::size_t kPiece = 16;

}  // namespace

// Example: a hard disk with 1,000,000 sectors gets sectors 999,960 to 999,965, and a flash medium
// of the same size gets 999,990 to 999,999. The region is hidden exactly when the medium has an
// AES engine.
RegionPlace BlockRegionPlace(const MediumInfo& medium) {
    RegionPlace place;
    place.hidden = medium.aesEngine;
    if (medium.IsHardDisk()) {
        place.sectors = kDiskRegionSectors;
        place.start = medium.totalSectors - kDiskRegionFromEnd;
    } else {
        place.sectors = kFlashRegionSectors;
        place.start = medium.totalSectors - kFlashRegionFromEnd;
    }
    return place;
}

// Only hard disks copy identifier bytes into the key, taking the first 16 of them.
std::array<std::uint8_t, 16> RegionKey(const DeviceState& state, const MediumInfo& medium) {
    std::array<std::uint8_t, 16> key{};
    if (medium.IsHardDisk()) {
        std::memcpy(key.data(), state.uniqueId, key.size());
    }
    return key;
}

void ProtectRegion(std::span<std::uint8_t> bytes, const std::array<std::uint8_t, 16>& key,
                   int mode) {
    // The cipher takes its key reversed; handing it the reversed identifier runs AES under the
    // identifier bytes in their stored order.
    std::uint8_t reversed[16];
    std::reverse_copy(key.begin(), key.end(), reversed);
    // Each whole 16-byte piece is processed on its own; a tail shorter than kPiece stays as it is.
    for (std::size_t at = 0; at + kPiece <= bytes.size(); at += kPiece) {
        AesBlockReversed(reversed, bytes.data() + at, mode);
    }
    SecureWipe(reversed, sizeof reversed);
}

std::optional<std::size_t> FindSignature(std::span<const std::uint8_t> bytes) {
    // Checks each whole sector in order and returns the index of the first one whose two signature
    // bytes match; a trailing partial sector is never examined.
    for (std::size_t i = 0; (i + 1) * kBlockSize <= bytes.size(); ++i) {
        const std::uint8_t* sector = bytes.data() + i * kBlockSize;
        if (sector[block::kSignature] == 0xC3 && sector[block::kSignature + 1] == 0xB6) {
            return i;
        }
    }
    return std::nullopt;
}

bool LocateDataBlock(DeviceState& state, const MediumInfo& medium, BlockRegion& region,
                     std::uint8_t& errorByte) {
    region.place = BlockRegionPlace(medium);
    // The buffer is sized and zeroed, and the index cleared, before the read, so a failed read
    // leaves no stale block or index behind.
    region.bytes.assign(std::size_t{region.place.sectors} * kBlockSize, 0);
    region.index.reset();
    if (!ReadWriteSectors(state, region.place.start, region.place.sectors, region.place.hidden,
                          true, region.bytes.data())) {
        SetErrorOnce(errorByte, kErrBlockNotRead);
        return false;
    }
    std::array<std::uint8_t, 16> key = RegionKey(state, medium);
    // Decrypts in place, so region.bytes holds plaintext after a successful call.
    ProtectRegion(region.bytes, key, kAesDecrypt);
    SecureWipe(key.data(), key.size());
    // A region without a signature still returns true; callers must test region.index before they
    // use Block().
    region.index = FindSignature(region.bytes);
    return true;
}

bool WriteSectorsWithRetry(DeviceState& state, std::uint32_t lba, std::uint16_t count, bool hidden,
                           const std::uint8_t* data) {
    // The command helper wants a writable buffer; the data-out phase only reads it.
    std::uint8_t* buffer = const_cast<std::uint8_t*>(data);
    // Stops at the first success; after four failed tries it returns false without setting an
    // error code, and callers record one themselves.
    for (int attempt = 0; attempt < kWriteAttempts; ++attempt) {
        if (ReadWriteSectors(state, lba, count, hidden, false, buffer)) {
            return true;
        }
    }
    return false;
}

bool RewriteRegion(DeviceState& state, const MediumInfo& medium, const BlockRegion& region,
                   std::uint8_t& errorByte) {
    // The region is const here, so encryption works on this separate buffer and region.bytes stays
    // plaintext.
    WipedBytes stored(region.bytes);
    std::array<std::uint8_t, 16> key = RegionKey(state, medium);
    ProtectRegion(stored, key, kAesEncrypt);
    SecureWipe(key.data(), key.size());
    const bool ok = WriteSectorsWithRetry(state, region.place.start, region.place.sectors,
                                          region.place.hidden, stored.data());
    if (!ok) {
        SetErrorOnce(errorByte, kErrRewriteFailed);
    }
    return ok;
}

void PutPasswordRecord(const DeviceState& state, const MediumInfo& medium,
                       std::span<std::uint8_t> image, std::span<const std::uint8_t, 32> digest,
                       std::span<const std::uint8_t> hint, std::uint8_t key) {
    constexpr std::uint8_t kMarker[] = {0xB6, 0xC3};
    // The marker and the password digest go at fixed offsets, so the image must reach past every
    // block offset used here.
    std::copy(std::begin(kMarker), std::end(kMarker), image.begin() + block::kPasswordMarker);
    std::copy(digest.begin(), digest.end(), image.begin() + block::kPasswordDigest);

    // The hint is clipped to kHintCapacity and its area zeroed first. A 5-byte hint fills 5 bytes,
    // leaves the rest zero, and stores length 5 and the scramble key beside it.
    const std::size_t n = std::min(hint.size(), block::kHintCapacity);
    std::fill_n(image.begin() + block::kHint, block::kHintCapacity, std::uint8_t{0});
    ScrambleHint(hint.first(n), key, image.subspan(block::kHint, block::kHintCapacity));
    image[block::kHintLength] = static_cast<std::uint8_t>(n);
    image[block::kHintKey] = key;

    // Hard disks also store a marked digest of the whole identifier.
    if (medium.IsHardDisk()) {
        std::uint8_t idDigest[kDigestSize];
        (void)HashSecret(SecretBytes(state.uniqueId, sizeof state.uniqueId), idDigest, nullptr,
                         false);
        std::copy(std::begin(kMarker), std::end(kMarker), image.begin() + block::kIdMarker);
        std::copy(std::begin(idDigest), std::end(idDigest), image.begin() + block::kIdDigest);
        SecureWipe(idDigest, sizeof idDigest);
    }
}

void ScrambleHint(std::span<const std::uint8_t> hint, std::uint8_t key,
                  std::span<std::uint8_t> out) {
    // Stops at the shorter of input and output, so out is never overrun.
    for (std::size_t i = 0; i < hint.size() && i < out.size(); ++i) {
        out[i] = ScrambleByte(hint[i], key);
    }
}

void UnscrambleHint(std::span<const std::uint8_t> stored, std::uint8_t key,
                    std::span<std::uint8_t> out) {
    for (std::size_t i = 0; i < stored.size() && i < out.size(); ++i) {
        out[i] = UnscrambleByte(stored[i], key);
    }
}

// Example: bytes 12 34 56 78 give 0x12345678. at+3 must lie inside b.
std::uint32_t ReadBe32(std::span<const std::uint8_t> b, std::size_t at) {
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) |
           (std::uint32_t{b[at + 2]} << 8) | std::uint32_t{b[at + 3]};
}

std::uint16_t ReadBe16(std::span<const std::uint8_t> b, std::size_t at) {
    // Example: bytes AB CD give 0xABCD.
    return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}

void WriteBe32(std::span<std::uint8_t> b, std::size_t at, std::uint32_t value) {
    // Most significant byte first, the inverse of ReadBe32: 0x12345678 becomes 12 34 56 78.
    for (int i = 0; i < 4; ++i) {
        b[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
    }
}

void WriteBe16(std::span<std::uint8_t> b, std::size_t at, std::uint16_t value) {
    b[at] = static_cast<std::uint8_t>(value >> 8);
    b[at + 1] = static_cast<std::uint8_t>(value);
}

}  // namespace kvx
