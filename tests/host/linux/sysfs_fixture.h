// A sysfs and dev tree for the Linux host, laid out as the kernel lays out USB storage:
//   sys/devices/.../usbB/B-P/{idVendor,idProduct,serial}
//   sys/devices/.../B-P/B-P:1.0/hostH/targetH:0:0/H:0:0:L/{vendor,model,rev,type}
//   sys/devices/.../H:0:0:L/scsi_generic/sgN     the unit's sg node, when it has one
//   sys/block/<name>/{device -> that SCSI device, removable, size, dev, <name>N/...}
//   dev/<name>, dev/<name>N, dev/sgN  empty files, or symlinks to real nodes
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "host/linux/sysfs_units.h"
#include "support/sim_machine.h"
#include "support/test_host.h"

namespace kvx::test {

// Builds a throwaway sys and dev tree that the host code under test reads through roots(), one Add
// call per unit, plus a LoopDevice that attaches a zero-filled image with losetup so a unit's node
// can link to a real block device. Add writes the USB identity, the SCSI device's identity, an
// optional sg directory and node, and the block directory, whose device symlink points back at the
// SCSI directory. Units must have distinct names, since create_symlink and
// create_directory_symlink throw when the link already exists.
inline constexpr char kLosetup[] = "/usr/sbin/losetup";

// A loop device over a zeroed file, detached again on destruction; node() is empty when the
// machine gives none, and reason() says why.
class LoopDevice {
  public:
    // Each early return leaves node_ empty and reason_ set, so a test can skip with reason(); only
    // a successful losetup run sets node_.
    LoopDevice(std::uint64_t bytes, bool partScan) {
        if (::geteuid() != 0) {
            reason_ = "loop devices need root";
            return;
        }
        if (!std::filesystem::exists(kLosetup)) {
            reason_ = std::string(kLosetup) + " is not installed";
            return;
        }
        const auto image = dir_.path() / "unit.img";
        // Writing one byte creates the file so resize_file has something to grow; resize_file
        // fills the rest with zeros.
        std::ofstream(image).put('\0');
        std::filesystem::resize_file(image, bytes);
        std::vector<std::string> args{"--find", "--show"};
        if (partScan) {
            args.push_back("--partscan");
        }
        args.push_back(image.string());
        std::string out;
        // With --find --show, losetup picks a free device and prints its path; on failure its
        // output becomes part of the reason.
        if (RunProgram(kLosetup, args, &out) != 0) {
            reason_ = "no loop device available: " + out;
            return;
        }
        // Keeps only the first line, dropping the trailing newline of the printed path.
        node_ = out.substr(0, out.find('\n'));
    }
    ~LoopDevice() {
        if (!node_.empty()) {
            RunProgram(kLosetup, {"-d", node_.string()});
        }
    }
    // A copy would run losetup -d on the same device twice.
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;

    const std::filesystem::path& node() const { return node_; }
    const std::string& reason() const { return reason_; }

  private:
    ScratchDir dir_;
    std::filesystem::path node_;
    std::string reason_;
};

struct FixtureUnit {
    std::string name = {};       // "sdc"
    std::string usbDevice = {};  // "2-1"; empty = not USB (an ATA disk)
    unsigned host = 6, lun = 0;
    std::string vid = "0000", pid = "0000", serial = {};
    std::string vendor = {}, model = {}, rev = "1.00";
    unsigned type = 0;  // SCSI peripheral type
    bool removable = false;
    std::uint64_t sectors = 0;
    std::string dev = "8:0";
    std::vector<std::string> partitions = {};  // names, numbered 1, 2, ... from sector 2048
    std::filesystem::path node = {};           // what dev/<name> links to; empty = an empty file
    std::string sg = {};                       // "sg1"; empty = no sg node (sg not loaded)
};

class SysfsFixture {
  public:
    // The paths point into dir_, so they stay valid only while the fixture lives.
    linux_host::Roots roots() const { return {dir_.path() / "sys", dir_.path() / "dev"}; }

    void Add(const FixtureUnit& u) {
        const std::filesystem::path sys = dir_.path() / "sys";
        std::filesystem::path scsi;
        if (u.usbDevice.empty()) {
            // A unit with no USB device sits under an ATA controller and gets no idVendor,
            // idProduct or serial files.
            scsi = sys / "devices/pci0000:00/0000:00:1f.2/ata1" / Host(u) / Target(u) / Scsi(u);
        } else {
            // The bus is the text before the dash: usbDevice "2-1" gives "usb2/2-1".
            const auto usb = sys / "devices/pci0000:00/0000:00:14.0" /
                             ("usb" + u.usbDevice.substr(0, u.usbDevice.find('-'))) / u.usbDevice;
            Write(usb / "idVendor", u.vid);
            Write(usb / "idProduct", u.pid);
            if (!u.serial.empty()) {
                Write(usb / "serial", u.serial);
            }
            scsi = usb / (u.usbDevice + ":1.0") / Host(u) / Target(u) / Scsi(u);
        }
        Write(scsi / "vendor", u.vendor);
        Write(scsi / "model", u.model);
        Write(scsi / "rev", u.rev);
        Write(scsi / "type", std::to_string(u.type));
        if (!u.sg.empty()) {
            std::filesystem::create_directories(scsi / "scsi_generic" / u.sg / "device");
            Write(dir_.path() / "dev" / u.sg, "");
        }
        const auto block = sys / "block" / u.name;
        std::filesystem::create_directories(block);
        // The link target is the absolute SCSI directory, so resolving block/<name>/device reaches
        // the vendor, model, rev and type files.
        std::filesystem::create_directory_symlink(scsi, block / "device");
        Write(block / "removable", u.removable ? "1" : "0");
        Write(block / "size", std::to_string(u.sectors));
        Write(block / "dev", u.dev);
        const auto dev = dir_.path() / "dev";
        std::filesystem::create_directories(dev);
        if (u.node.empty()) {
            Write(dev / u.name, "");
        } else {
            std::filesystem::create_symlink(u.node, dev / u.name);
        }
        // Partitions are numbered from 1 in list order; with dev "8:32" and partitions {"sdc1"},
        // sdc1 gets partition 1, start 2048, and dev "8:1", keeping the major and using the
        // partition number as the minor.
        unsigned n = 1;
        for (const std::string& p : u.partitions) {
            Write(block / p / "partition", std::to_string(n));
            Write(block / p / "start", "2048");
            // Clamps to 0 when the unit has 2048 sectors or fewer, so the unsigned subtraction
            // cannot wrap.
            Write(block / p / "size", std::to_string(u.sectors > 2048 ? u.sectors - 2048 : 0));
            Write(block / p / "dev", u.dev.substr(0, u.dev.find(':')) + ":" + std::to_string(n));
            Write(dev / p, "");
            ++n;
        }
    }

  private:
    static std::string Host(const FixtureUnit& u) { return "host" + std::to_string(u.host); }
    static std::string Target(const FixtureUnit& u) {
        // Channel and target are always 0; only host and lun vary, so host 6 and lun 0 give
        // "target6:0:0" and "6:0:0:0".
        return "target" + std::to_string(u.host) + ":0:0";
    }
    static std::string Scsi(const FixtureUnit& u) {
        return std::to_string(u.host) + ":0:0:" + std::to_string(u.lun);
    }
    static void Write(const std::filesystem::path& file, const std::string& text) {
        std::filesystem::create_directories(file.parent_path());
        // The newline is written only after non-empty text, so an empty value leaves a zero-byte
        // file.
        std::ofstream(file) << text << (text.empty() ? "" : "\n");
    }

    ScratchDir dir_;
};

}  // namespace kvx::test
