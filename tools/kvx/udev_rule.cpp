/*
 * Builds a udev rule that tags the sg and block nodes of a configuration's USB devices with
 * uaccess, and registers the command that prints it. ConfiguredUsbIds reads the vendor and product
 * id pairs from the configuration's indexed entries. UdevRule turns each pair into two matching
 * lines under a header comment. The command finds the configuration and picks the name the header
 * shows. It then writes the text to stdout or into the JSON report.
 */
#include "tools/kvx/udev_rule.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <optional>

#include "host/text.h"
#include "tools/kvx/failure.h"

namespace kvx::cli {
namespace {

// The configuration's model indices and the length of an id's text.
constexpr unsigned kModels = 11;
constexpr std::size_t kIdChars = 20;

// The text may start with 0x or 0X; the hexadecimal digits must then fill the rest of it. Empty
// text, a bare "0x", stray characters or a value above 0xFFFF give nullopt. For example, "0x1209"
// and "1209" both give 0x1209, and "12g9" gives nothing.
std::optional<std::uint16_t> HexId(const std::u16string& text) {
    std::string digits = ToUtf8(text);
    if (digits.starts_with("0x") || digits.starts_with("0X")) {
        digits.erase(0, 2);
    }
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() ||
        value > 0xFFFF) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

// Four lower-case hexadecimal digits with leading zeros, the form of the idVendor and idProduct
// attributes that the rule matches. For example, 0xAB gives "00ab". The buffer holds the four
// digits and the terminator.
std::string Hex4(std::uint16_t value) {
    char text[5];
    std::snprintf(text, sizeof text, "%04x", value);
    return text;
}

}  // namespace

std::vector<UsbId> ConfiguredUsbIds(const Config& config) {
    std::vector<UsbId> ids;
    for (unsigned n = 0; n < kModels; ++n) {
        const auto vendor = HexId(config.ReadIndexed(kVendorSection, u"VID", n, kIdChars));
        const auto product = HexId(config.ReadIndexed(kVendorSection, u"PID", n, kIdChars));
        // An index contributes only when both its VID and its PID parse, so a model with one id
        // missing is skipped.
        if (!vendor || !product) {
            continue;
        }
        const UsbId id{*vendor, *product};
        // Duplicates are dropped by a linear search, which keeps the order in which the pairs are
        // first seen.
        if (std::find(ids.begin(), ids.end(), id) == ids.end()) {
            ids.push_back(id);
        }
    }
    return ids;
}

std::string UdevRule(const std::vector<UsbId>& ids, const std::string& source) {
    std::string rule =
        "# Read-write access for the logged-in user to the sg and block nodes of the KVX\n"
        "# devices that " +
        source +
        " names, so that kvx, keyport and keywiper reach them\n"
        "# without sudo. Install as /etc/udev/rules.d/70-kvx.rules (before 73-seat-late.rules,\n"
        "# which applies uaccess), then replug the device.\n";
    for (const UsbId& id : ids) {
        const std::string match = "SUBSYSTEMS==\"usb\", ATTRS{idVendor}==\"" + Hex4(id.vendor) +
                                  "\", ATTRS{idProduct}==\"" + Hex4(id.product) + "\"";
        // Each device gets one line per subsystem, so both its SCSI generic node and its block
        // node receive the tag.
        for (const char* subsystem : {"scsi_generic", "block"}) {
            rule +=
                "SUBSYSTEM==\"" + std::string(subsystem) + "\", " + match + ", TAG+=\"uaccess\"\n";
        }
    }
    return rule;
}

Command AddUdevRuleCommand(CLI::App& app) {
    CLI::App* command = app.add_subcommand(
        "udev-rule",
        "print the udev rule that lets the logged-in user reach the device without sudo (for "
        "the devices the configuration names; see --config)");
    return {command, [](Session& session) {
                const Config config(session.host());
                if (!config.Exists()) {
                    throw Failure(kExitUsage,
                                  "no configuration file found; name one with --config");
                }
                // The file as the user named it: under --config the library's own path is the name
                // it would have looked for, which the redirect answers.
                const std::string shown = session.options().config.value_or(ToUtf8(config.path()));
                const std::vector<UsbId> ids = ConfiguredUsbIds(config);
                if (ids.empty()) {
                    throw Failure(kExitUsage,
                                  shown + " names no USB vendor and product id (VID0, PID0)");
                }
                // Only the configuration's file name, without its folder, goes into the rule's
                // header comment.
                const std::string rule = UdevRule(ids, ToUtf8(FileNamePart(FromUtf8(shown))));
                // With --json the rule becomes a report field and nothing is printed directly.
                if (session.options().json) {
                    session.report().fields()["rule"] = rule;
                } else {
                    std::fputs(rule.c_str(), stdout);
                }
            }};
}

}  // namespace kvx::cli
