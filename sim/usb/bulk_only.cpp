#include "sim/usb/bulk_only.h"

#include <algorithm>

namespace kvx::sim::usb {
namespace {

// bmRequestType values and requests of endpoint 0.
constexpr std::uint8_t kDeviceIn = 0x80;
constexpr std::uint8_t kInterfaceIn = 0x81;
constexpr std::uint8_t kEndpointIn = 0x82;
constexpr std::uint8_t kEndpointOut = 0x02;
constexpr std::uint8_t kClassInterfaceIn = 0xA1;
constexpr std::uint8_t kClassInterfaceOut = 0x21;

constexpr std::uint8_t kGetStatus = 0x00;
constexpr std::uint8_t kClearFeature = 0x01;
constexpr std::uint8_t kSetFeature = 0x03;
constexpr std::uint8_t kGetDescriptor = 0x06;
constexpr std::uint8_t kGetConfiguration = 0x08;
constexpr std::uint8_t kGetInterface = 0x0A;
constexpr std::uint8_t kGetMaxLun = 0xFE;
constexpr std::uint8_t kBulkOnlyReset = 0xFF;
constexpr std::uint16_t kEndpointHalt = 0;
constexpr std::uint8_t kConfigurationValue = 1;

constexpr std::uint8_t kCbwDirectionIn = 0x80;

std::uint32_t Le32(std::span<const std::uint8_t> b) {
    return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
           static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

void PutLe32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

Completion Stalled(std::uint64_t id, std::uint8_t endpoint) {
    return {id, endpoint, PacketStatus::kStall, {}, 0};
}

}  // namespace

std::array<std::uint8_t, kCswLength> CommandStatus(std::uint32_t tag, std::uint32_t residue,
                                                   CswStatus status) {
    std::array<std::uint8_t, kCswLength> csw{};
    PutLe32(&csw[0], kCswSignature);
    PutLe32(&csw[4], tag);
    PutLe32(&csw[8], residue);
    csw[12] = static_cast<std::uint8_t>(status);
    return csw;
}

ControlReply BulkOnlyDevice::Control(const SetupPacket& setup, std::span<const std::uint8_t>) {
    ControlReply reply;
    const auto answer = [&setup, &reply](std::vector<std::uint8_t> data) {
        if (data.size() > setup.length) {
            data.resize(setup.length);
        }
        reply.data = std::move(data);
        return reply;
    };
    const auto halted = [this](std::uint16_t endpoint) -> bool* {
        if (endpoint == kBulkInEndpoint) {
            return &inHalted_;
        }
        if (endpoint == kBulkOutEndpoint) {
            return &outHalted_;
        }
        return nullptr;
    };
    const std::uint16_t request =
        static_cast<std::uint16_t>(setup.requestType << 8 | setup.request);
    switch (request) {
        case kDeviceIn << 8 | kGetDescriptor:
            if (auto d = target_.Descriptor(setup.value, setup.index, setup.length)) {
                return answer(std::move(*d));
            }
            break;
        case kDeviceIn << 8 | kGetStatus:
        case kInterfaceIn << 8 | kGetStatus:
            return answer({0, 0});  // bus powered, no remote wakeup
        case kEndpointIn << 8 | kGetStatus:
            if (setup.index == 0) {
                return answer({0, 0});
            }
            if (const bool* h = halted(setup.index)) {
                return answer({static_cast<std::uint8_t>(*h ? 1 : 0), 0});
            }
            break;
        case kDeviceIn << 8 | kGetConfiguration:
            return answer({kConfigurationValue});
        case kInterfaceIn << 8 | kGetInterface:
            return answer({0});
        case kEndpointOut << 8 | kClearFeature:
            if (setup.value == kEndpointHalt && setup.index == 0) {
                return reply;
            }
            if (bool* h = halted(setup.index); h != nullptr && setup.value == kEndpointHalt) {
                // After an invalid CBW the pipes stay stalled until a Bulk-Only reset.
                *h = *h && awaitingReset_;
                return reply;
            }
            break;
        case kEndpointOut << 8 | kSetFeature:
            if (bool* h = halted(setup.index); h != nullptr && setup.value == kEndpointHalt) {
                *h = true;
                return reply;
            }
            break;
        case kClassInterfaceIn << 8 | kGetMaxLun:
            if (setup.value == 0 && setup.index == 0 && setup.length == 1) {
                return answer({kMaxLun});
            }
            break;
        case kClassInterfaceOut << 8 | kBulkOnlyReset:
            if (setup.value == 0 && setup.index == 0 && setup.length == 0) {
                BulkOnlyReset();
                return reply;
            }
            break;
        default:
            break;
    }
    reply.stall = true;
    return reply;
}

std::vector<Completion> BulkOnlyDevice::BulkOut(std::uint64_t id,
                                                std::span<const std::uint8_t> data) {
    if (outHalted_) {
        return {Stalled(id, kBulkOutEndpoint)};
    }
    switch (phase_) {
        case Phase::kCommand:
            return Command(id, data);
        case Phase::kHung:
            held_.push_back({id, kBulkOutEndpoint, 0});
            return {};
        case Phase::kDataIn:
        case Phase::kStatus:
            // Data out where the device expects to send: it refuses the pipe.
            outHalted_ = true;
            return {Stalled(id, kBulkOutEndpoint)};
        case Phase::kDataOut:
            break;
    }
    const std::size_t room = hostLength_ - buffer_.size();
    const std::size_t taken = std::min(room, data.size());
    buffer_.insert(buffer_.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(taken));
    std::vector<Completion> done{
        {id, kBulkOutEndpoint, PacketStatus::kSuccess, {}, static_cast<std::uint32_t>(taken)}};
    if (buffer_.size() == hostLength_) {
        moved_ = hostLength_;
        const TargetReply reply =
            target_.Execute(lun_, std::span(cdb_.data(), cdbLength_), buffer_, DataDirection::kOut);
        Finish(reply);
        const auto more = ServeHeld();
        done.insert(done.end(), more.begin(), more.end());
    }
    return done;
}

std::vector<Completion> BulkOnlyDevice::Command(std::uint64_t id,
                                                std::span<const std::uint8_t> cbw) {
    if (cbw.size() != kCbwLength || Le32(cbw.first(4)) != kCbwSignature) {
        // Not a valid CBW: both pipes stall until the host's reset recovery.
        inHalted_ = outHalted_ = true;
        awaitingReset_ = true;
        return {Stalled(id, kBulkOutEndpoint)};
    }
    tag_ = Le32(cbw.subspan(4, 4));
    hostLength_ = Le32(cbw.subspan(8, 4));
    const std::uint8_t flags = cbw[12];
    lun_ = cbw[13];
    cdbLength_ = cbw[14];
    std::copy_n(cbw.begin() + 15, kMaxCdbLength, cdb_.begin());
    hostDirection_ = hostLength_ == 0                 ? DataDirection::kNone
                     : (flags & kCbwDirectionIn) != 0 ? DataDirection::kIn
                                                      : DataDirection::kOut;
    buffer_.clear();
    moved_ = 0;
    available_ = 0;
    stallIn_ = false;
    std::vector<Completion> done{
        {id, kBulkOutEndpoint, PacketStatus::kSuccess, {}, static_cast<std::uint32_t>(cbw.size())}};
    // A CBW that is valid but not meaningful fails without reaching a unit: reserved bits, a
    // LUN the device does not have, a CDB length outside 1-16.
    const bool meaningful = (flags & ~kCbwDirectionIn) == 0 && lun_ <= kMaxLun && cdbLength_ >= 1 &&
                            cdbLength_ <= kMaxCdbLength;
    if (!meaningful) {
        TargetReply refused;
        refused.good = false;
        Finish(refused);
    } else if (hostDirection_ == DataDirection::kOut) {
        buffer_.reserve(hostLength_);
        phase_ = Phase::kDataOut;
    } else {
        buffer_.assign(hostLength_, 0);
        Finish(target_.Execute(lun_, std::span(cdb_.data(), cdbLength_), buffer_, hostDirection_));
    }
    const auto more = ServeHeld();
    done.insert(done.end(), more.begin(), more.end());
    return done;
}

// Settles the command from the target's reply and the host's plan: the thirteen cases of the
// Bulk-Only Transport come down to a phase error when the device meant a data phase the host did
// not plan (none planned, the other direction, or more than the host allows), else passed or
// failed with the residue of what did not move.
void BulkOnlyDevice::Finish(const TargetReply& reply) {
    if (!reply.present || reply.hung) {
        phase_ = Phase::kHung;
        return;
    }
    const bool deviceData = reply.impliedDirection.has_value() &&
                            *reply.impliedDirection != DataDirection::kNone &&
                            reply.impliedLength > 0;
    const bool phaseError = deviceData && (hostDirection_ != *reply.impliedDirection ||
                                           reply.impliedLength > hostLength_);
    if (phaseError) {
        Fail(CswStatus::kPhaseError);
        return;
    }
    if (!reply.good) {
        Fail(CswStatus::kFailed);
        return;
    }
    status_ = CswStatus::kPassed;
    const std::uint32_t moved = std::min(reply.transferred, hostLength_);
    residue_ = hostLength_ - moved;
    if (hostDirection_ == DataDirection::kIn) {
        available_ = moved;
        phase_ = Phase::kDataIn;
    } else {
        phase_ = Phase::kStatus;
    }
}

// No data moves (data in: the IN pipe stalls at the first request; data out was taken already or
// the OUT pipe stalls), the status says why.
void BulkOnlyDevice::Fail(CswStatus status) {
    status_ = status;
    available_ = 0;
    residue_ = hostLength_ - (hostDirection_ == DataDirection::kOut ? 0 : moved_);
    if (hostDirection_ == DataDirection::kIn) {
        phase_ = Phase::kDataIn;
    } else if (hostDirection_ == DataDirection::kOut && moved_ < hostLength_) {
        outHalted_ = true;  // the data the host planned will not be taken
        phase_ = Phase::kStatus;
    } else {
        phase_ = Phase::kStatus;
    }
}

Completion BulkOnlyDevice::NextIn(std::uint64_t id, std::uint32_t length) {
    if (phase_ == Phase::kStatus) {
        const auto csw = CommandStatus(tag_, residue_, status_);
        const std::size_t n = std::min<std::size_t>(length, csw.size());
        phase_ = Phase::kCommand;
        buffer_.clear();
        return {
            id, kBulkInEndpoint, PacketStatus::kSuccess,
            std::vector<std::uint8_t>(csw.begin(), csw.begin() + static_cast<std::ptrdiff_t>(n)),
            static_cast<std::uint32_t>(n)};
    }
    // Data in.
    if (moved_ >= available_) {
        // The device has nothing more and the host wants more: the stall ends the data phase.
        inHalted_ = true;
        phase_ = Phase::kStatus;
        return Stalled(id, kBulkInEndpoint);
    }
    const std::uint32_t n = std::min(length, available_ - moved_);
    Completion c{id, kBulkInEndpoint, PacketStatus::kSuccess,
                 std::vector<std::uint8_t>(buffer_.begin() + moved_, buffer_.begin() + moved_ + n),
                 n};
    moved_ += n;
    // A short packet ends the data phase; so does the host's whole length.
    if (moved_ == hostLength_ || (moved_ == available_ && n < length)) {
        phase_ = Phase::kStatus;
    }
    return c;
}

std::vector<Completion> BulkOnlyDevice::BulkIn(std::uint64_t id, std::uint32_t length) {
    if (inHalted_) {
        return {Stalled(id, kBulkInEndpoint)};
    }
    if (phase_ == Phase::kDataIn || phase_ == Phase::kStatus) {
        if (!held_.empty()) {
            held_.push_back({id, kBulkInEndpoint, length});
            return ServeHeld();
        }
        return {NextIn(id, length)};
    }
    // Nothing to send yet (no command, data out under way, or a command that hangs): the device
    // answers the request when it can.
    held_.push_back({id, kBulkInEndpoint, length});
    return {};
}

std::vector<Completion> BulkOnlyDevice::ServeHeld() {
    std::vector<Completion> done;
    while (!held_.empty() && held_.front().endpoint == kBulkInEndpoint) {
        const Held h = held_.front();
        if (inHalted_) {
            done.push_back(Stalled(h.id, kBulkInEndpoint));
        } else if (phase_ == Phase::kDataIn || phase_ == Phase::kStatus) {
            done.push_back(NextIn(h.id, h.length));
        } else {
            break;
        }
        held_.pop_front();
    }
    return done;
}

std::optional<Completion> BulkOnlyDevice::Cancel(std::uint64_t id) {
    const auto it =
        std::find_if(held_.begin(), held_.end(), [id](const Held& h) { return h.id == id; });
    if (it == held_.end()) {
        return std::nullopt;
    }
    Completion c{id, it->endpoint, PacketStatus::kCancelled, {}, 0};
    held_.erase(it);
    return c;
}

void BulkOnlyDevice::BulkOnlyReset() {
    // The command under way is dropped; what the host still waits for is not answered.
    phase_ = Phase::kCommand;
    awaitingReset_ = false;
    held_.clear();
    buffer_.clear();
    moved_ = available_ = 0;
}

void BulkOnlyDevice::Reset() {
    BulkOnlyReset();
    inHalted_ = outHalted_ = false;
}

}  // namespace kvx::sim::usb
