/*
 * Converts faults between their text form and the Fault struct, and decides which faults fire for
 * a command. FaultKindName and ParseFaultKind both scan the table kKindNames, so a kind added
 * there gets its name in both directions. ParseFault builds on ParseFaultKind, ValidFaultMatch and
 * ParseSenseText, which all rest on ParseNumber. FormatFault writes every field, so its output
 * parses back. TakeFault consumes uses from the vector the caller passes and shrinks it as faults
 * run out.
 */
#include "sim/bridge/fault_plan.h"

#include <charconv>
#include <sstream>

#include "sim/bridge/hex.h"

namespace kvx::sim {
namespace {

struct KindName {
    FaultKind kind;
    std::string_view name;
};

// Lookups are linear scans. A kind missing here is named "?", which ParseFaultKind does not
// accept.
constexpr KindName kKindNames[] = {
    {FaultKind::kFail, "fail"},
    {FaultKind::kShort, "short"},
    {FaultKind::kUnplugAfter, "unplug-after"},
    {FaultKind::kHubNameLength, "hub-name-length"},
    {FaultKind::kHubDescriptorLength, "hub-descriptor-length"},
    {FaultKind::kHubStatus, "hub-status"},
    {FaultKind::kVolumeLock, "volume-lock"},
    {FaultKind::kVolumeDismount, "volume-dismount"},
    {FaultKind::kHang, "hang"},
    {FaultKind::kSlow, "slow"},
};

template <typename T>
std::optional<T> ParseNumber(std::string_view text, int base) {
    T value{};
    // A 0x or 0X prefix overrides the caller's base, so "0x10" reads as 16 even in the decimal
    // count and value fields.
    if (text.starts_with("0x") || text.starts_with("0X")) {
        text.remove_prefix(2);
        base = 16;
    }
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value, base);
    // Rejects empty text (including a bare "0x"), trailing characters and values out of T's range;
    // for std::uint8_t, "1ff" fails with result_out_of_range.
    if (text.empty() || ec != std::errc() || ptr != end) {
        return std::nullopt;
    }
    return value;
}

std::string Hex2(std::uint8_t b) {
    return ToHex(std::span<const std::uint8_t>(&b, 1));
}

}  // namespace

std::string_view FaultKindName(FaultKind kind) {
    for (const auto& k : kKindNames) {
        if (k.kind == kind) {
            return k.name;
        }
    }
    return "?";
}

std::optional<FaultKind> ParseFaultKind(std::string_view name) {
    for (const auto& k : kKindNames) {
        if (k.name == name) {
            return k.kind;
        }
    }
    return std::nullopt;
}

bool ValidFaultMatch(std::string_view match) {
    if (match == "any" || match == "read" || match == "write") {
        return true;
    }
    if (match.starts_with("op:") || match.starts_with("sub:")) {
        const auto hex = match.substr(match.find(':') + 1);
        // The two-digit limit also rejects padded forms such as "00ff", which would otherwise
        // parse to a byte. A bare "op:" leaves empty text and fails.
        return hex.size() <= 2 && ParseNumber<std::uint8_t>(hex, 16).has_value();
    }
    return false;
}

std::string FormatFault(const Fault& fault) {
    std::string text(FaultKindName(fault.kind));
    text += " " + fault.match + " count=" + std::to_string(fault.count) +
            " sense=" + FormatSenseText(fault.sense) + " value=" + std::to_string(fault.value);
    return text;
}

std::string FormatSenseText(const std::array<std::uint8_t, 3>& sense) {
    return Hex2(sense[0]) + "/" + Hex2(sense[1]) + "/" + Hex2(sense[2]);
}

std::optional<std::array<std::uint8_t, 3>> ParseSenseText(std::string_view text) {
    std::array<std::uint8_t, 3> sense{};
    std::size_t start = 0;
    for (std::size_t i = 0; i < sense.size(); ++i) {
        const std::size_t slash = text.find('/', start);
        const bool last = i == sense.size() - 1;
        // Exactly two slashes are needed: the first two pieces must end at a slash and the last
        // must contain none. "03/11" fails at the second piece and "03/11/00/1" fails at the
        // third.
        if (last != (slash == std::string_view::npos)) {
            return std::nullopt;
        }
        const auto byte = ParseNumber<std::uint8_t>(
            text.substr(start, last ? std::string_view::npos : slash - start), 16);
        if (!byte) {
            return std::nullopt;
        }
        sense[i] = *byte;
        start = slash + 1;
    }
    return sense;
}

std::optional<Fault> ParseFault(std::string_view text) {
    std::istringstream words{std::string(text)};
    std::string word;
    if (!(words >> word)) {
        return std::nullopt;
    }
    Fault fault;
    const auto kind = ParseFaultKind(word);
    if (!kind) {
        return std::nullopt;
    }
    fault.kind = *kind;
    // A later bare word replaces an earlier matcher, so "fail read write" matches writes. Any
    // field not given keeps the Fault default.
    while (words >> word) {
        const auto eq = word.find('=');
        if (eq == std::string::npos) {
            if (!ValidFaultMatch(word)) {
                return std::nullopt;
            }
            fault.match = word;
            continue;
        }
        const std::string_view key = std::string_view(word).substr(0, eq);
        const std::string_view value = std::string_view(word).substr(eq + 1);
        // count=0 parses, but TakeFault never fires such a fault.
        if (key == "count" || key == "value") {
            const auto n = ParseNumber<std::uint32_t>(value, 10);
            if (!n) {
                return std::nullopt;
            }
            (key == "count" ? fault.count : fault.value) = *n;
        } else if (key == "sense") {
            const auto sense = ParseSenseText(value);
            if (!sense) {
                return std::nullopt;
            }
            fault.sense = *sense;
        } else {
            return std::nullopt;
        }
    }
    return fault;
}

bool FaultMatches(const Fault& fault, const CommandTraits& command) {
    const std::string_view m = fault.match;
    if (m == "any") {
        return true;
    }
    if (m == "read") {
        return command.sectorRead;
    }
    if (m == "write") {
        return command.sectorWrite;
    }
    if (m.starts_with("op:")) {
        // A malformed matcher parses to nullopt, which equals no opcode, so it never matches.
        return ParseNumber<std::uint8_t>(m.substr(3), 16) == command.opcode;
    }
    if (m.starts_with("sub:")) {
        return command.vendorSub.has_value() &&
               ParseNumber<std::uint8_t>(m.substr(4), 16) == *command.vendorSub;
    }
    return false;
}

std::optional<Fault> TakeFault(std::vector<Fault>& faults, FaultKind kind,
                               const CommandTraits* command) {
    // Faults are tried in vector order, and the first matching one of the kind wins even when a
    // later one matches too.
    for (auto it = faults.begin(); it != faults.end(); ++it) {
        if (it->kind != kind || it->count == 0) {
            continue;
        }
        // With a null command, the matcher is ignored.
        if (command != nullptr && !FaultMatches(*it, *command)) {
            continue;
        }
        // The copy is taken before erase invalidates the iterator, and it carries the count from
        // before the decrement. A fault with count 2 returns 2 and stays with 1; the next call
        // returns 1 and removes it.
        const Fault taken = *it;
        if (--it->count == 0) {
            faults.erase(it);
        }
        return taken;
    }
    return std::nullopt;
}

}  // namespace kvx::sim
