#include "transport/dispatcher.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "crypto/wipe.h"
#include "frame/os_type.h"
#include "host/text.h"
#include "transport/hub_channel.h"
#include "transport/wrapping.h"

namespace kvx {
namespace {

constexpr std::uint8_t kStatusGood = 0x00;
constexpr std::uint8_t kStatusCheckCondition = 0x02;
constexpr std::uint8_t kSenseNoSense = 0x0;
constexpr std::uint8_t kSenseRecovered = 0x1;
constexpr std::uint8_t kSenseUnitAttention = 0x6;
// The bridge always moves at least this many bytes of an ATAPI-form vendor command.
constexpr std::uint32_t kAtapiMinimumTransfer = 6;
// A failed hub exchange is restarted at most this many times.
constexpr int kHubRestarts = 2;

std::uint8_t SenseKey(const ScsiOutcome& outcome) {
    return outcome.sense[2] & 0x0F;
}

// A command that never reached the device, and why.
CommandOutcome NotSent(std::uint32_t osError) {
    CommandOutcome outcome;
    outcome.answer.osError = osError;
    return outcome;
}

CommandOutcome FromDevice(const ScsiOutcome& answer, std::uint32_t delivered) {
    return {answer, delivered, answer.sent && !DeviceReportedFailure(answer)};
}

}  // namespace

bool DeviceReportedFailure(const ScsiOutcome& outcome) {
    if (outcome.scsiStatus == kStatusGood) {
        return false;
    }
    if (outcome.scsiStatus != kStatusCheckCondition) {
        return true;
    }
    const std::uint8_t key = SenseKey(outcome);
    return key != kSenseNoSense && key != kSenseRecovered;
}

bool IsUnitAttention(const ScsiOutcome& outcome) {
    return outcome.scsiStatus == kStatusCheckCondition && SenseKey(outcome) == kSenseUnitAttention;
}

CommandOutcome SendCdb(DeviceState& state, const CommandTarget& target, const std::uint8_t* cdb,
                       std::uint8_t cdbLength, std::uint8_t* data, std::uint32_t dataLength,
                       std::uint8_t direction) {
    const std::optional<DataDirection> dir = ToDataDirection(direction);
    if (!dir) {
        return NotSent(kErrorInvalidParameter);
    }
    return DispatchCdb(state, target, cdb, cdbLength, data, dataLength, *dir);
}

CommandOutcome DispatchCdb(DeviceState& state, const CommandTarget& target, const std::uint8_t* cdb,
                           std::uint8_t cdbLength, std::uint8_t* data, std::uint32_t dataLength,
                           DataDirection direction) {
    if (cdb == nullptr || cdbLength == 0 || cdbLength > kMaxCdbLength ||
        (data == nullptr && dataLength != 0)) {
        return NotSent(kErrorInvalidParameter);
    }
    if (direction == DataDirection::kIn && data != nullptr) {
        std::memset(data, 0, dataLength);
    }
    // The CDB is rewritten in a copy, never in the caller's buffer.
    std::array<std::uint8_t, kMaxCdbLength> block{};
    std::memcpy(block.data(), cdb, cdbLength);

    // The hub side channel carries the command as it is: no rewrite, no wrapping.
    if (state.hubMode == kHubModeOn) {
        return SendViaHubPort(state, block.data(), data, dataLength, direction);
    }
    std::uint32_t returnLength = 0;
    std::uint32_t transferLength = dataLength;
    if (state.atapiRewrite == kAtapiRewriteOn && block[0] == kVendorOpcode) {
        const std::uint8_t subCommand = block[1];
        block[0] = kAtapiVendorOpcode;
        block[1] = 0;
        block[9] = subCommand;
        if (dataLength > 0 && dataLength < kAtapiMinimumTransfer) {
            returnLength = dataLength;
            transferLength = kAtapiMinimumTransfer;
        }
    }
    if (block[0] == kVendorOpcode &&
        (state.wrapMode == kWrapAes || state.wrapMode == kWrapScrambled)) {
        return SendWrapped(state, target, block.data(), cdbLength, data, dataLength, direction);
    }
    return ExecutePassThrough(state, target, block.data(), cdbLength, data, transferLength,
                              returnLength, direction);
}

CommandOutcome ExecutePassThrough(const DeviceState& state, const CommandTarget& target,
                                  const std::uint8_t* cdb, std::uint8_t cdbLength,
                                  std::uint8_t* data, std::uint32_t dataLength,
                                  std::uint32_t returnLength, DataDirection direction) {
    // Only the NT family has a transport in this build; anything else fails unsent.
    if (target.osType != kOsNt5OrLater || target.drive == kInvalidHandle) {
        return NotSent(kErrorInvalidHandle);
    }
    if (cdb == nullptr || cdbLength == 0 || cdbLength > kMaxCdbLength) {
        return NotSent(kErrorInvalidParameter);
    }
    const std::uint32_t callerLength =
        returnLength != 0 ? std::min(returnLength, dataLength) : dataLength;
    if (data == nullptr && callerLength != 0) {
        return NotSent(kErrorInvalidParameter);
    }
    // The caller's buffer carries the transfer when it holds all of it, so bulk sector data is
    // neither copied nor cleared again here. A transfer longer than the caller's buffer (the ATAPI
    // form's minimum) runs in a buffer of its own, wiped when it goes: it may carry a key.
    const bool own = direction != DataDirection::kNone && callerLength < dataLength;
    WipedBytes buffer(own ? dataLength : 0, 0);
    const auto fillOwn = [&] {
        if (own && direction == DataDirection::kOut && callerLength != 0) {
            std::memcpy(buffer.data(), data, callerLength);
        }
    };
    fillOwn();
    ScsiCommand command;
    command.cdb = std::span<const std::uint8_t>(cdb, cdbLength);
    if (own) {
        command.data = buffer;
    } else if (direction != DataDirection::kNone && data != nullptr) {
        command.data = std::span<std::uint8_t>(data, dataLength);
    }
    command.direction = direction;

    Host& host = state.host();
    ScsiOutcome answer = host.ScsiPassThrough(target.drive, command);
    if (answer.sent && IsUnitAttention(answer)) {
        // The device reports a change once (a replug); the repeated command decides.
        if (own) {
            std::fill(buffer.begin(), buffer.end(), 0);
            fillOwn();
        }
        answer = host.ScsiPassThrough(target.drive, command);
    }
    std::uint32_t delivered = 0;
    if (direction == DataDirection::kIn && callerLength != 0) {
        const std::size_t filled = std::min<std::size_t>(answer.transferred, callerLength);
        if (own) {
            std::memcpy(data, buffer.data(), filled);
        }
        std::memset(data + filled, 0, callerLength - filled);
        delivered = static_cast<std::uint32_t>(filled);
    }
    return FromDevice(answer, delivered);
}

namespace {

// What one exchange over the hub came to: the device's verdict, and the data-in bytes that reached
// the caller's buffer (up to the first piece that came back short).
struct HubResult {
    bool accepted = false;
    std::uint32_t delivered = 0;
};

// One full exchange over the hub; nullopt when a request failed (the exchange may be restarted).
std::optional<HubResult> HubExchange(Host& host, HostHandle hub, const HubSequence& sequence,
                                     std::uint8_t* data, std::uint32_t dataLength) {
    std::uint32_t stored = 0;
    bool whole = true;  // every data-in piece so far came back as long as asked
    WipedBytes request;
    WipedBytes answer;
    for (std::size_t i = 0; i < sequence.size(); ++i) {
        sequence.Put(i, request);
        answer.assign(request.begin(), request.end());
        const std::optional<std::size_t> returned =
            host.UsbHubControl(hub, kUsbGetDescriptorFromNodeConnection, request, answer);
        if (!returned || *returned < kHubRequestHeader || *returned > answer.size()) {
            return std::nullopt;
        }
        const std::size_t got = *returned - kHubRequestHeader;
        if (sequence.IsDataIn(i) && data != nullptr && whole) {
            // A short piece ends the data: what follows it would land at the wrong place.
            const std::size_t want = std::min<std::size_t>(kHubDataInPiece, dataLength - stored);
            const std::size_t take = std::min(want, got);
            std::memcpy(data + stored, answer.data() + kHubRequestHeader, take);
            stored += static_cast<std::uint32_t>(take);
            whole = take == want;
        }
        if (i + 1 == sequence.size()) {
            // Status bytes stay local; the second one is 1 when the device failed the command.
            std::array<std::uint8_t, 4> status{};
            if (got < 2) {
                return std::nullopt;
            }
            std::memcpy(status.data(), answer.data() + kHubRequestHeader,
                        std::min<std::size_t>(got, status.size()));
            return HubResult{status[1] != 1, stored};
        }
    }
    return std::nullopt;
}

}  // namespace

CommandOutcome SendViaHubPort(const DeviceState& state, const std::uint8_t* cdb16,
                              std::uint8_t* data, std::uint32_t dataLength,
                              DataDirection direction) {
    const UsbDeviceRecord* record = state.current;
    if (record == nullptr) {
        return NotSent(kErrorInvalidHandle);
    }
    if (cdb16 == nullptr || (data == nullptr && dataLength != 0) || dataLength > kHubMaxTransfer) {
        return NotSent(kErrorInvalidParameter);
    }
    const std::size_t pathLength = ::strnlen(record->hubDevicePath, sizeof record->hubDevicePath);
    const std::u16string path = FromUtf8(std::string_view(record->hubDevicePath, pathLength));
    Host& host = state.host();
    const OpenResult hub = host.Open(path, kAccessWrite, kShareWrite);
    if (hub.handle == kInvalidHandle) {
        return NotSent(hub.osError);
    }
    const std::span<const std::uint8_t> outData =
        direction == DataDirection::kOut && data != nullptr
            ? std::span<const std::uint8_t>(data, dataLength)
            : std::span<const std::uint8_t>();
    // The requests are built as they go out; data-out pieces carry the caller's bytes (a key,
    // too) and are wiped with the exchange's buffers.
    const HubSequence sequence(std::span<const std::uint8_t, 16>(cdb16, 16), outData, dataLength,
                               direction, record->port);
    const bool dataIn = direction == DataDirection::kIn;
    std::optional<HubResult> result;
    for (int attempt = 0; attempt <= kHubRestarts && !result; ++attempt) {
        if (dataIn && data != nullptr) {
            std::memset(data, 0, dataLength);
        }
        result = HubExchange(host, hub.handle, sequence, dataIn ? data : nullptr, dataLength);
    }
    host.Close(hub.handle);
    if (!result) {
        return NotSent(kErrorIoDevice);  // the hub refused a request every time
    }
    CommandOutcome outcome;
    outcome.answer.sent = true;
    outcome.accepted = result->accepted;
    outcome.delivered = outcome.accepted ? result->delivered : 0;
    outcome.answer.transferred = outcome.delivered;
    return outcome;
}

bool HubCarries(const DeviceState& state, std::uint32_t dataLength) {
    return state.hubMode != kHubModeOn || dataLength <= kHubMaxTransfer;
}

}  // namespace kvx
