/*
 * Turns a CD drive letter into the identity a device lock is named after, makes that identity a
 * lock-file name, writes and reads the "PROGRAM PID" line a lock file holds, and reports a busy
 * device. ClaimDeviceOrSay joins these: DeviceIdentity feeds DeviceLock::Take, and a refusal
 * becomes either BusyText for a known owner or the attempt's error, printed on stderr.
 */
#include "common/device_lock.h"

#include <cctype>
#include <cstdio>

#include "discovery/hub_scan.h"
#include "host/text.h"

namespace kvx::ui {
namespace {

// Enough of a mount text for its instance part.
constexpr std::size_t kMountTextUnits = 511;
// Lock file names stay well inside every file system's limit.
constexpr std::size_t kLongestIdentity = 120;

}  // namespace

std::string DeviceIdentity(Host& host, char16_t cdLetter) {
    // "\??\USBSTOR#CdRom&Ven_V&Prod_P&Rev_R#SERIAL&0#{guid}": the part between the first and
    // the third '#', less the revision and the unit number, names the device itself.
    const std::u16string text = MountText(host, cdLetter, kMountTextUnits);
    // Each search starts only if the one before found something, so a missing '#' carries npos on
    // to the check below.
    const std::size_t first = text.find(u'#');
    const std::size_t second = first == std::u16string::npos ? first : text.find(u'#', first + 1);
    const std::size_t third = second == std::u16string::npos ? second : text.find(u'#', second + 1);
    if (third == std::u16string::npos) {
        // No three '#' in the mount text: the identity falls back to the letter, as in "drive-E".
        return std::string("drive-") + static_cast<char>(cdLetter);
    }
    // Worked through the example above: kind is "CdRom&Ven_V&Prod_P&Rev_R", cut to
    // "CdRom&Ven_V&Prod_P", then "Ven_V&Prod_P"; instance "SERIAL&0" becomes "SERIAL"; the result
    // is "Ven_V&Prod_P-SERIAL". A missing "&Rev_" or '&' keeps the whole part.
    std::u16string kind = text.substr(first + 1, second - first - 1);
    kind = kind.substr(0, kind.find(u"&Rev_"));
    const std::u16string kindOnly = kind.substr(kind.find(u'&') + 1);
    std::u16string instance = text.substr(second + 1, third - second - 1);
    instance = instance.substr(0, instance.rfind(u'&'));
    return ToUtf8(kindOnly + u"-" + instance);
}

std::string LockFileName(const std::string& identity) {
    std::string name = "kvx-device-";
    for (const char c : identity.substr(0, kLongestIdentity)) {
        // The cast keeps isalnum defined for bytes above 127; those bytes, and '&', become '_', so
        // the example gives "kvx-device-Ven_V_Prod_P-SERIAL.lock".
        const bool plain = std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_';
        name.push_back(plain ? c : '_');
    }
    return name + ".lock";
}

std::string OwnerLine(const std::string& program, long pid) {
    return program + " " + std::to_string(pid) + "\n";
}

std::optional<LockOwner> ParseOwnerLine(const std::string& line) {
    // The last space splits, so a program name with spaces stays whole; a line starting with a
    // space has no program and is refused.
    const std::size_t space = line.rfind(' ');
    if (space == std::string::npos || space == 0) {
        return std::nullopt;
    }
    LockOwner owner;
    owner.program = line.substr(0, space);
    try {
        // stol skips the trailing newline OwnerLine writes; text with no number, or one too large
        // for a long, ends as nullopt.
        owner.pid = std::stol(line.substr(space + 1));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return owner;
}

std::string BusyText(const LockOwner& owner) {
    if (owner.program.empty()) {
        return "the device is in use by another program";
    }
    return "the device is in use by " + owner.program + " (pid " + std::to_string(owner.pid) + ")";
}

bool ClaimDeviceOrSay(DeviceLock& lock, Host& host, char16_t cdLetter, const std::string& program) {
    const LockAttempt attempt = lock.Take(DeviceIdentity(host, cdLetter), program);
    if (attempt.taken) {
        return true;
    }
    // A known owner, even one with an empty program, wins over the error text.
    const std::string why = attempt.owner ? BusyText(*attempt.owner) : attempt.error;
    std::fprintf(stderr, "%s: %s\n", program.c_str(), why.c_str());
    std::fflush(stderr);
    return false;
}

}  // namespace kvx::ui
