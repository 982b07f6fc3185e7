// The emulated device behind the Linux host: a fixture sysfs and dev tree that shows its two
// units, and an SG_IO transport that hands each request to the emulated bridge.
#pragma once

#include <scsi/sg.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "host/linux/linux_host.h"
#include "sim/bridge/bridge.h"
#include "support/device_fixture.h"
#include "tests/host/linux/sysfs_fixture.h"

namespace kvx::test {

// Hands each request on a mapped node to a unit of the emulated bridge, as the kernel would hand
// it to the device: status, sense and residue back; host status "no connect" when the device is
// off the bus. Requests on other nodes fail as on a node that is no SCSI device; with
// `refuseWith` set every request fails with that errno, as the kernel refuses a caller.
class BridgeSgIo final : public linux_host::SgIoTransport {
  public:
    void Map(const std::filesystem::path& node, sim::Bridge& bridge, sim::Unit unit) {
        units_[node] = {&bridge, unit};
    }
    int Submit(const std::filesystem::path& node, int, sg_io_hdr_t& r) override {
        ++requests;
        nodes.insert(node.filename().string());
        if (observe) {
            observe(r);
        }
        if (refuseWith != 0) {
            errno = refuseWith;
            return -1;
        }
        const auto it = units_.find(node);
        if (it == units_.end()) {
            errno = ENOTTY;
            return -1;
        }
        const DataDirection direction = r.dxfer_direction == SG_DXFER_FROM_DEV ? DataDirection::kIn
                                        : r.dxfer_direction == SG_DXFER_TO_DEV
                                            ? DataDirection::kOut
                                            : DataDirection::kNone;
        std::span<std::uint8_t> data(static_cast<std::uint8_t*>(r.dxferp), r.dxfer_len);
        const sim::BridgeReply reply =
            it->second.first->Execute(it->second.second, {r.cmdp, r.cmd_len}, data, direction);
        if (!reply.delivered) {
            r.host_status = 0x01;  // DID_NO_CONNECT
            return 0;
        }
        r.status = reply.status;
        const std::size_t sense = std::min<std::size_t>(r.mx_sb_len, reply.sense.size());
        if (reply.status != 0) {
            std::copy_n(reply.sense.begin(), sense, r.sbp);
            r.sb_len_wr = static_cast<unsigned char>(sense);
            r.driver_status = 0x08;  // DRIVER_SENSE
        }
        r.resid = static_cast<int>(r.dxfer_len - reply.transferred);
        return 0;
    }
    int requests = 0;
    std::set<std::string> nodes;  // the names of the nodes requests went to
    int refuseWith = 0;
    std::function<void(const sg_io_hdr_t&)> observe;  // sees each request before the device

  private:
    std::map<std::filesystem::path, std::pair<sim::Bridge*, sim::Unit>> units_;
};

// The emulated device as the kernel would show it: its CD unit (LUN 0) and secure unit (LUN 1)
// on USB device 2-1, beside a USB stick of another vendor on 1-3 and an ATA disk.
struct LinuxDevice {
    // `cdNode`: what the CD unit's node links to (a real block device for the lock), else a file.
    // `sgNodes`: the units have sg nodes (the sg driver is loaded), which carry the commands.
    explicit LinuxDevice(const DeviceSpec& spec, const std::filesystem::path& cdNode = {},
                         bool sgNodes = true)
        : fx(spec), bridge(fx.machine().MakeBridge()) {
        const sim::BridgeState s = fx.State();
        char vid[8], pid[8];
        std::snprintf(vid, sizeof vid, "%04x", s.vid);
        std::snprintf(pid, sizeof pid, "%04x", s.pid);
        tree.Add({.name = "sr1",
                  .usbDevice = "2-1",
                  .lun = 0,
                  .vid = vid,
                  .pid = pid,
                  .serial = s.serial,
                  .vendor = s.vendor,
                  .model = s.product,
                  .rev = s.revision,
                  .type = 5,
                  .removable = true,
                  .sectors = s.cdSectors,
                  .dev = "11:1",
                  .node = cdNode,
                  .sg = sgNodes ? "sg1" : ""});
        tree.Add({.name = "sdc",
                  .usbDevice = "2-1",
                  .lun = 1,
                  .vid = vid,
                  .pid = pid,
                  .serial = s.serial,
                  .vendor = s.secVendor,
                  .model = s.secProduct,
                  .rev = s.revision,
                  .removable = s.media == sim::Media::kFlash,
                  .sectors = s.secSectors,
                  .dev = "8:32",
                  .partitions = {"sdc1"},
                  .sg = sgNodes ? "sg2" : ""});
        tree.Add({.name = "sdd",
                  .usbDevice = "1-3",
                  .host = 7,
                  .vid = "0781",
                  .pid = "5567",
                  .serial = "4C530001",
                  .vendor = "SanDisk",
                  .model = "Cruzer",
                  .removable = true,
                  .sectors = 1 << 20,
                  .dev = "8:48"});
        tree.Add({.name = "sda",
                  .host = 0,
                  .vendor = "ATA",
                  .model = "SYSTEM DISK",
                  .sectors = 1 << 24,
                  .dev = "8:0"});
        // Only the nodes that should carry commands reach the device.
        sgio.Map(tree.roots().devfs / (sgNodes ? "sg1" : "sr1"), *bridge, sim::Unit::kCd);
        sgio.Map(tree.roots().devfs / (sgNodes ? "sg2" : "sdc"), *bridge, sim::Unit::kSecure);
        host = linux_host::MakeLinuxHost(fx.platform(), tree.roots(), sgio);
        active.emplace(*host);
    }
    QdaRequest Request(char letter) const {
        QdaRequest r{};
        r.driveLetter = static_cast<std::uint8_t>(letter);
        return r;
    }

    DeviceFixture fx;
    std::unique_ptr<sim::Bridge> bridge;
    SysfsFixture tree;
    BridgeSgIo sgio;
    std::unique_ptr<Host> host;
    std::optional<ScopedHostOverride> active;
};

}  // namespace kvx::test
