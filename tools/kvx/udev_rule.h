// `kvx udev-rule`: the udev rule that gives the logged-in user (TAG+="uaccess") read-write access
// to the sg and block nodes of the USB devices a configuration names, so that the programs reach
// the device without sudo. The package installs the rule of its shipped configuration.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frame/config.h"
#include "tools/kvx/commands.h"

namespace kvx::cli {

struct UsbId {
    std::uint16_t vendor = 0;
    std::uint16_t product = 0;
    bool operator==(const UsbId&) const = default;
};

// The "VID" and "PID" pairs of the configuration's models (indices 0 to 10), each once; a pair
// whose texts are not hexadecimal numbers ("0x1209", "1209") is left out.
std::vector<UsbId> ConfiguredUsbIds(const Config& config);

// The rule's text for these devices; `source` names the configuration in its comment.
std::string UdevRule(const std::vector<UsbId>& ids, const std::string& source);

// The command: prints the rule for the configuration kvx finds (or --config names).
Command AddUdevRuleCommand(CLI::App& app);

}  // namespace kvx::cli
