/*
 * Translates each bridge reply into the transport's TargetReply, so BulkOnlyDevice can settle
 * phase, status and residue without knowing the bridge.
 */
#include "sim/usb/bridge_target.h"

namespace kvx::sim::usb {

TargetReply BridgeTarget::Execute(std::uint8_t lun, std::span<const std::uint8_t> cdb,
                                  std::span<std::uint8_t> data, DataDirection direction) {
    // Every LUN other than 0 goes to the secure unit; BulkOnlyDevice refuses LUNs above kMaxLun
    // before calling here.
    const Unit unit = lun == 0 ? Unit::kCd : Unit::kSecure;
    const BridgeReply r = bridge_.Execute(unit, cdb, data, direction);
    TargetReply reply;
    // An undelivered command leaves present false, which Finish turns into the hung phase.
    reply.present = r.delivered;
    reply.hung = r.hung;
    // Any status other than GOOD is reported as a failed command.
    reply.good = r.status == kStatusGood;
    reply.transferred = r.transferred;
    reply.impliedDirection = r.impliedDirection;
    reply.impliedLength = r.impliedLength;
    return reply;
}

std::optional<std::vector<std::uint8_t>> BridgeTarget::Descriptor(std::uint16_t value,
                                                                  std::uint16_t index,
                                                                  std::uint16_t length) {
    return bridge_.ControlIn(value, index, length);
}

}  // namespace kvx::sim::usb
