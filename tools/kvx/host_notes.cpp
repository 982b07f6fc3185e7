/*
 * Asks the host, not the library, about the device. UsbInstance cuts the instance out of a drive's
 * mount text, so that SameUsbDevice can compare two letters. SecurePartitionNodes opens the volume
 * and lists its partition nodes. PrivilegeNote and RefusalNote turn the host's record of refused
 * pass-through commands into report fields and a line for stderr.
 */
#include "tools/kvx/host_notes.h"

#include "common/console.h"
#include "discovery/hub_scan.h"
#include "host/text.h"

namespace kvx::cli {
namespace {

// Enough of a mount text for its instance part.
constexpr std::size_t kMountTextUnits = 511;

// The instance of a drive's mount text without its LUN; empty when the text has none.
std::u16string UsbInstance(Host& host, char letter) {
    const std::u16string text = MountText(host, static_cast<char16_t>(letter), kMountTextUnits);
    const std::size_t first = text.find(u'#');
    // Each search starts after the previous '#', and an npos carries forward, so a text with fewer
    // than three '#' gives an empty instance. Example: "a#b#SER&0#c" yields "SER&0", and
    // rfind('&') trims it to "SER"; with no '&', substr(0, npos) keeps the whole instance.
    const std::size_t second = first == std::u16string::npos ? first : text.find(u'#', first + 1);
    const std::size_t third = second == std::u16string::npos ? second : text.find(u'#', second + 1);
    if (third == std::u16string::npos) {
        return {};
    }
    const std::u16string instance = text.substr(second + 1, third - second - 1);
    return instance.substr(0, instance.rfind(u'&'));
}

}  // namespace

bool SameUsbDevice(Host& host, char a, char b) {
    const std::u16string first = UsbInstance(host, a);
    const std::u16string second = UsbInstance(host, b);
    // An empty instance counts as a possible match, so a letter whose mount text says nothing is
    // never judged to be a different device.
    return first.empty() || second.empty() || first == second;
}

std::vector<std::string> SecurePartitionNodes(Host& host, char letter) {
    // The Windows device path of the volume, for example \\.\E: for letter E.
    const std::u16string volume = std::u16string(u"\\\\.\\") + char16_t(letter) + u":";
    // The volume is opened for reading only, while sharing both read and write with other openers.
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
    // The handle is closed only after the node names have been copied into UTF-8 strings.
    host.Close(unit.handle);
    return nodes;
}

std::optional<std::string> PrivilegeNote(Host& host, Report& report) {
    if (!host.PassThroughPrivilegeMissing()) {
        return std::nullopt;
    }
    // The report field is set only when a note is returned, so its absence in JSON means no
    // privilege problem was seen.
    report.fields()["privilege_missing"] = true;
    return std::string(ui::kPrivilegeNotice);
}

std::optional<std::string> RefusalNote(Host& host, Report& report) {
    const std::optional<PassThroughRefusal> refusal = host.FirstPassThroughRefusal();
    if (!refusal) {
        return std::nullopt;
    }
    const std::string node = ToUtf8(refusal->node);
    const std::string reason = ToUtf8(refusal->reason);
    report.fields()["refused_node"] = node;
    report.fields()["refusal"] = reason;
    return node + " refused the device's commands: " + reason;
}

}  // namespace kvx::cli
