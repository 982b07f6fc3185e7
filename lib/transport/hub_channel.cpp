/*
 * Builds the GET_DESCRIPTOR requests that carry one command over the hub side channel.
 * HubRequestCount fixes how many requests a command takes. HubSequence::Put builds request k only
 * when it is needed: it picks the piece kind, which sets the buffer size through HubRequestSize,
 * and it picks the wValue and wIndex words that carry four CDB or data-out bytes.
 * PutHubRequestHeader then writes the little-endian header. The data area of each request stays
 * zero.
 */
#include "transport/hub_channel.h"

#include <algorithm>

namespace kvx {

// Sizes include the 12-byte header, so the wLength values come to 159, 143, 207 and 175.
std::size_t HubRequestSize(HubPiece piece) {
    switch (piece) {
        case HubPiece::kFirstCdb:
            return 171;
        case HubPiece::kMoreCdb:
        case HubPiece::kDataOut:
            return 155;
        case HubPiece::kDataIn:
            return 219;
        case HubPiece::kFinal:
            return 187;
    }
    // Reached only for a value outside the enumerators.
    return 0;
}

void PutHubRequestHeader(std::span<std::uint8_t> request, std::uint32_t port,
                         std::uint8_t requestType, std::uint8_t requestCode, std::uint16_t value,
                         std::uint16_t index) {
    // wLength is cut to 16 bits; the largest request here is 219 bytes, so it always fits.
    const auto length = static_cast<std::uint16_t>(request.size() - kHubRequestHeader);
    // The port fills the four-byte ConnectionIndex, low byte first.
    for (int k = 0; k < 4; ++k) {
        request[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(port >> (8 * k));
    }
    request[4] = requestType;
    request[5] = requestCode;
    request[6] = static_cast<std::uint8_t>(value);
    request[7] = static_cast<std::uint8_t>(value >> 8);
    request[8] = static_cast<std::uint8_t>(index);
    request[9] = static_cast<std::uint8_t>(index >> 8);
    request[10] = static_cast<std::uint8_t>(length);
    request[11] = static_cast<std::uint8_t>(length >> 8);
}

std::vector<std::uint8_t> BuildHubRequest(HubPiece piece, std::uint32_t port, std::uint16_t value,
                                          std::uint16_t index) {
    std::vector<std::uint8_t> request(HubRequestSize(piece), 0);
    PutHubRequestHeader(request, port, 0, 0, value, index);
    return request;
}

std::size_t HubRequestCount(std::uint32_t dataLength, DataDirection direction) {
    std::size_t pieces = 0;
    switch (direction) {
        case DataDirection::kIn:
            // Counts round up: 100 bytes in make ceil(100/64) = 2 data-in pieces, so 4 + 2 + 1 = 7
            // requests; 100 bytes out make 25 pieces and 30 requests. A zero length still gets one
            // data piece, while kNone gets none, which gives 5 requests.
            pieces = dataLength == 0 ? 1 : (dataLength + kHubDataInPiece - 1) / kHubDataInPiece;
            break;
        case DataDirection::kOut:
            pieces = dataLength == 0 ? 1 : (dataLength + kHubDataOutPiece - 1) / kHubDataOutPiece;
            break;
        case DataDirection::kNone:
            break;
    }
    return kHubCdbPieces + pieces + 1;
}

namespace {

// Reads a little-endian word; bytes past the span's end read as zero, so a short data-out span is
// padded with zeros.
std::uint16_t Word(std::span<const std::uint8_t> bytes, std::size_t at) {
    const auto byteAt = [&](std::size_t i) -> std::uint16_t {
        return i < bytes.size() ? bytes[i] : 0;
    };
    return static_cast<std::uint16_t>(byteAt(at) | (byteAt(at + 1) << 8));
}

}  // namespace

// Data-out bytes are clipped to dataLength; for any other direction data_ stays empty, so Word
// yields zeros.
HubSequence::HubSequence(std::span<const std::uint8_t, 16> cdb, std::span<const std::uint8_t> data,
                         std::uint32_t dataLength, DataDirection direction, std::uint32_t port)
    : cdb_(cdb),
      data_(direction == DataDirection::kOut
                ? data.first(std::min<std::size_t>(data.size(), dataLength))
                : std::span<const std::uint8_t>()),
      direction_(direction),
      port_(port),
      count_(HubRequestCount(dataLength, direction)) {}

bool HubSequence::IsDataIn(std::size_t k) const {
    // Data pieces sit between the four CDB pieces and the final request, which is never data-in.
    return direction_ == DataDirection::kIn && k >= kHubCdbPieces && k + 1 < count_;
}

void HubSequence::Put(std::size_t k, WipedBytes& request) const {
    HubPiece piece = HubPiece::kFinal;
    std::uint16_t value = 0;
    std::uint16_t index = 0;
    if (k < kHubCdbPieces) {
        piece = k == 0 ? HubPiece::kFirstCdb : HubPiece::kMoreCdb;
        // CDB piece k carries bytes 4k to 4k+3: for k = 2, value is cdb[8] | cdb[9] << 8 and index
        // is cdb[10] | cdb[11] << 8.
        value = Word(cdb_, 4 * k);
        index = Word(cdb_, 4 * k + 2);
    } else if (k + 1 < count_) {
        // Data piece k starts at byte 4(k - 4): k = 5 gives bytes 4 to 7. Data-in pieces send zero
        // words, and their bytes come back in the answer.
        const std::size_t at = 4 * (k - kHubCdbPieces);
        piece = direction_ == DataDirection::kOut ? HubPiece::kDataOut : HubPiece::kDataIn;
        value = piece == HubPiece::kDataOut ? Word(data_, at) : 0;
        index = piece == HubPiece::kDataOut ? Word(data_, at + 2) : 0;
    }
    // assign resizes the buffer and zeroes it, so no bytes from the previous request remain.
    request.assign(HubRequestSize(piece), 0);
    PutHubRequestHeader(request, port_, 0, 0, value, index);
}

}  // namespace kvx
