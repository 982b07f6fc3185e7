#include "tools/kvx/host_notes.h"

#include "common/console.h"
#include "host/text.h"

namespace kvx::cli {

std::vector<std::string> SecurePartitionNodes(Host& host, char letter) {
    const std::u16string volume = std::u16string(u"\\\\.\\") + char16_t(letter) + u":";
    const OpenResult unit = host.Open(volume, kAccessRead, kShareRead | kShareWrite);
    if (unit.handle == kInvalidHandle) {
        return {};
    }
    // A failed re-read leaves the nodes the system already knows.
    host.UpdateDiskProperties(unit.handle);
    std::vector<std::string> nodes;
    for (const std::u16string& node : host.PartitionNodes(unit.handle)) {
        nodes.push_back(ToUtf8(node));
    }
    host.Close(unit.handle);
    return nodes;
}

std::optional<std::string> PrivilegeNote(Host& host, Report& report) {
    if (!host.PassThroughPrivilegeMissing()) {
        return std::nullopt;
    }
    report.fields()["privilege_missing"] = true;
    return std::string(ui::kPrivilegeNotice);
}

}  // namespace kvx::cli
