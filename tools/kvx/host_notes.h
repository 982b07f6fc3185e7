// What kvx learns from the host itself rather than from the library: the nodes of the secure
// partition to mount after a login, and whether the system refused the device's commands for
// want of privilege.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/host.h"
#include "tools/kvx/report.h"

namespace kvx::cli {

// The system re-reads the partition table of the secure unit at `letter`, then names the
// unit's partition nodes ("/dev/sdc1"); empty where the host has no such nodes (Windows, the
// emulator) or the unit cannot be opened.
std::vector<std::string> SecurePartitionNodes(Host& host, char letter);

// Whether the units at two letters may belong to the same USB device: their mount texts name the
// same instance ("...#<serial>&<lun>#..."), or a text does not say.
bool SameUsbDevice(Host& host, char a, char b);

// When the host says the system refused the device's commands for want of privilege: the
// report gets "privilege_missing" and the returned line names the access missing and the udev
// rule that grants it.
std::optional<std::string> PrivilegeNote(Host& host, Report& report);

// When the system refused a command before the device saw it: the report gets "refused_node"
// and "refusal", and the returned line names the node and the system's reason.
std::optional<std::string> RefusalNote(Host& host, Report& report);

}  // namespace kvx::cli
