// The emulated bridge as a USB mass-storage device with the Bulk-Only Transport: one state
// machine that takes the host's packets (control requests, bulk OUT data, bulk IN requests) in
// whatever order they come and says what the device answers. It knows nothing of the wire: a
// server (kvxsim usb) carries the packets, tests call it directly. A request that cannot be
// answered yet (a bulk IN request while the device waits for data out, or any request of a
// command that hangs) is held and answered later by a call that lets it complete.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "host/host.h"

namespace kvx::sim::usb {

inline constexpr std::uint8_t kBulkInEndpoint = 0x81;
inline constexpr std::uint8_t kBulkOutEndpoint = 0x02;
inline constexpr std::uint16_t kBulkMaxPacket = 512;
inline constexpr std::uint8_t kControlMaxPacket = 64;
inline constexpr std::uint8_t kMaxLun = 1;  // LUN 0 the CD unit, LUN 1 the secure unit

inline constexpr std::uint32_t kCbwSignature = 0x43425355;  // "USBC"
inline constexpr std::uint32_t kCswSignature = 0x53425355;  // "USBS"
inline constexpr std::size_t kCbwLength = 31;
inline constexpr std::size_t kCswLength = 13;
inline constexpr std::size_t kMaxCdbLength = 16;

// bCSWStatus.
enum class CswStatus : std::uint8_t { kPassed = 0, kFailed = 1, kPhaseError = 2 };

// What the device's SCSI side answers one command with.
struct TargetReply {
    bool present = true;            // false: the device is off the bus; nothing is answered
    bool hung = false;              // the command is never answered
    bool good = true;               // SCSI status GOOD, else CHECK CONDITION
    std::uint32_t transferred = 0;  // data in: bytes produced; data out: bytes taken
    // The data phase the device meant (Di, Do or Dn); nullopt = none, the command was refused
    // before its data phase was known.
    std::optional<DataDirection> impliedDirection;
    std::uint32_t impliedLength = 0;
};

// The device behind the transport: its SCSI units and its descriptors.
class Target {
  public:
    virtual ~Target() = default;
    // One command to a unit; `data` is the host's buffer of dCBWDataTransferLength bytes: zeroed
    // for data in (the target fills it), what the host sent for data out.
    virtual TargetReply Execute(std::uint8_t lun, std::span<const std::uint8_t> cdb,
                                std::span<std::uint8_t> data, DataDirection direction) = 0;
    // A standard GET_DESCRIPTOR request; nullopt stalls it.
    virtual std::optional<std::vector<std::uint8_t>> Descriptor(std::uint16_t value,
                                                                std::uint16_t index,
                                                                std::uint16_t length) = 0;
};

enum class PacketStatus { kSuccess, kStall, kCancelled };

// The answer to one packet: its id, status and (bulk IN, control IN) data; for bulk OUT the
// number of bytes the device took.
struct Completion {
    std::uint64_t id = 0;
    std::uint8_t endpoint = 0;
    PacketStatus status = PacketStatus::kSuccess;
    std::vector<std::uint8_t> data;
    std::uint32_t length = 0;
};

struct SetupPacket {
    std::uint8_t requestType = 0;
    std::uint8_t request = 0;
    std::uint16_t value = 0;
    std::uint16_t index = 0;
    std::uint16_t length = 0;
};

struct ControlReply {
    bool stall = false;
    std::vector<std::uint8_t> data;  // control IN: never longer than wLength
};

class BulkOnlyDevice {
  public:
    enum class Phase { kCommand, kDataOut, kDataIn, kStatus, kHung };

    explicit BulkOnlyDevice(Target& target) : target_(target) {}

    // Requests on endpoint 0 (SET_ADDRESS, SET_CONFIGURATION and SET_INTERFACE are the
    // transport's business; they come through Configure and Reset).
    ControlReply Control(const SetupPacket& setup, std::span<const std::uint8_t> dataOut);

    // A bulk OUT transfer and a bulk IN request. Each returns the completions that are now due:
    // usually the packet's own, sometimes one held before it; none when the packet is held.
    std::vector<Completion> BulkOut(std::uint64_t id, std::span<const std::uint8_t> data);
    std::vector<Completion> BulkIn(std::uint64_t id, std::uint32_t length);
    // The host gave up on a packet: a held one is answered as cancelled, others not at all.
    std::optional<Completion> Cancel(std::uint64_t id);

    // A USB port reset or a new configuration: everything back to waiting for a command, held
    // packets dropped without an answer, halts cleared.
    void Reset();

    Phase phase() const { return phase_; }
    bool inHalted() const { return inHalted_; }
    bool outHalted() const { return outHalted_; }
    std::size_t held() const { return held_.size(); }

  private:
    struct Held {
        std::uint64_t id;
        std::uint8_t endpoint;
        std::uint32_t length;  // IN: bytes asked
    };

    std::vector<Completion> Command(std::uint64_t id, std::span<const std::uint8_t> cbw);
    void Finish(const TargetReply& reply);
    void Fail(CswStatus status);
    Completion NextIn(std::uint64_t id, std::uint32_t length);
    std::vector<Completion> ServeHeld();
    void BulkOnlyReset();

    Target& target_;
    Phase phase_ = Phase::kCommand;
    bool inHalted_ = false;
    bool outHalted_ = false;
    bool awaitingReset_ = false;  // an invalid CBW: both pipes stay stalled until a reset

    // The command under way.
    std::uint32_t tag_ = 0;
    std::uint8_t lun_ = 0;
    std::array<std::uint8_t, kMaxCdbLength> cdb_{};
    std::size_t cdbLength_ = 0;
    DataDirection hostDirection_ = DataDirection::kNone;
    std::uint32_t hostLength_ = 0;  // dCBWDataTransferLength
    std::vector<std::uint8_t> buffer_;
    std::uint32_t moved_ = 0;      // data bytes that went over the bus so far
    std::uint32_t available_ = 0;  // data in: bytes the device has to send
    bool stallIn_ = false;         // data in: the phase ends with a stall of the IN pipe
    CswStatus status_ = CswStatus::kPassed;
    std::uint32_t residue_ = 0;

    std::deque<Held> held_;
};

// The Command Status Wrapper's 13 bytes.
std::array<std::uint8_t, kCswLength> CommandStatus(std::uint32_t tag, std::uint32_t residue,
                                                   CswStatus status);

}  // namespace kvx::sim::usb
