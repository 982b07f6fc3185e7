// The emulated bridge as the SCSI side of the USB device: LUN 0 its CD unit, LUN 1 its secure
// unit; every CDB goes to Bridge::Execute, every descriptor request to Bridge::ControlIn, so the
// command log, planned faults and wrapping behave as they do for a program in process.
#pragma once

#include "sim/bridge/bridge.h"
#include "sim/usb/bulk_only.h"

namespace kvx::sim::usb {

class BridgeTarget : public Target {
  public:
    explicit BridgeTarget(Bridge& bridge) : bridge_(bridge) {}

    TargetReply Execute(std::uint8_t lun, std::span<const std::uint8_t> cdb,
                        std::span<std::uint8_t> data, DataDirection direction) override;
    std::optional<std::vector<std::uint8_t>> Descriptor(std::uint16_t value, std::uint16_t index,
                                                        std::uint16_t length) override;

  private:
    Bridge& bridge_;
};

}  // namespace kvx::sim::usb
