/*
 * Runs a kvx command's library calls against one request record. The constructor picks the host,
 * redirecting it when a configuration file is chosen and wrapping it in progress_ through
 * override_, and puts the log path into the record. Select then finds the devices, picks the one
 * --device names or else the first, stores its letter and locks it. Library failures go through
 * Fail, which rewords them when the device has vanished. The destructor wipes the whole record.
 */
#include "tools/kvx/session.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>

#include "crypto/wipe.h"
#include "frame/errors.h"
#include "frame/naming.h"
#include "host/text.h"
#include "tools/kvx/config_check.h"
#include "tools/kvx/failure.h"
#include "tools/kvx/terminal.h"

namespace kvx::cli {
namespace {

constexpr char16_t kFirstDriveLetter = u'A';
// How kvx names itself in a device's lock, for the program that finds it busy.
constexpr char kProgramName[] = "kvx";
constexpr int kDriveLetters = 26;

bool AnyCdDrive(Host& host) {
    const std::uint32_t mask = host.LogicalDriveMask();
    // Bit i of the mask stands for the letter 'A' + i.
    for (int i = 0; i < kDriveLetters; ++i) {
        const char16_t letter = static_cast<char16_t>(kFirstDriveLetter + i);
        // Bit 4 set and reported as a CD drive means E:.
        if ((mask >> i & 1U) != 0 && host.GetDriveType(letter) == kDriveCdRom) {
            return true;
        }
    }
    return false;
}

// Without a configuration file the library recognises no device. With no CD drive attached at
// all, "no device" is the answer that helps; otherwise the files looked for are named.
Failure MissingConfigFailure(Host& host) {
    // Lists what was looked for: the path ConfigFilePath gives, each device's CD, then each system
    // candidate.
    std::string looked = ToUtf8(ConfigFilePath(host)) + ", the CD of each device";
    for (const std::u16string& candidate : SystemConfigCandidates(host.ModuleFileName())) {
        looked += ", " + ToUtf8(candidate);
    }
    // With no CD drive at all, the exit code is the one for no device, not a library error.
    if (!AnyCdDrive(host)) {
        return Failure(kExitNoDevice,
                       "no device found (and no configuration file: looked for " + looked + ")");
    }
    return Failure::Library("QDACheckCD", kErrConfigMissing)
        .Extended("; looked for " + looked + "; name one with --config");
}

// No device recognised: a configuration file the library found that cannot name one is the
// reason, not a missing device.
Failure NoDeviceFailure(Host& host, bool configGiven) {
    const std::filesystem::path beside(ConfigFilePath(host));
    std::error_code ec;
    // Only when no --config was given and a file exists at ConfigFilePath.
    if (!configGiven && std::filesystem::exists(beside, ec)) {
        // A file with no problem falls through to the plain answer.
        if (const std::string problem = ConfigProblem(beside); !problem.empty()) {
            return Failure(kExitUsage, problem);
        }
    }
    return Failure(kExitNoDevice, "no device found");
}

}  // namespace

Session::Session(const GlobalOptions& options, Report& report)
    : options_(options), report_(report), input_(options.passwordStdin) {
    Host* host = &ActiveHost();
    if (const auto file = ChooseConfigFile(options_.config)) {
        // host points into redirect_, a member, so it stays valid for the session.
        host = &redirect_.emplace(*host, *file);
    }
    // The progress host wraps whichever host was chosen above.
    override_.emplace(progress_.emplace(*host));
    if (options_.log) {
        const std::u16string path = FromUtf8(*options_.log);
        // The field keeps room for a terminator: with N characters of space, the path may have at
        // most N - 1.
        if (path.size() >= sizeof request_.logPath / sizeof(char16_t)) {
            throw Failure(kExitUsage, "the log path is too long");
        }
        WriteFixedUtf16(path, request_.logPath, sizeof request_.logPath / sizeof(char16_t));
    }
}

Session::~Session() {
    // Also runs when the command failed, so the password never outlives the session.
    SecureWipe(&request_, sizeof request_);
}

Host& Session::host() {
    return ActiveHost();
}

std::vector<char> Session::CdLetters() {
    // 0 means the check failed, and errorCode says why.
    if (QDACheckCD(&request_) == 0) {
        if (request_.errorCode == kErrNoCdFound) {
            throw NoDeviceFailure(host(), options_.config.has_value());
        }
        if (request_.errorCode == kErrConfigMissing) {
            throw MissingConfigFailure(host());
        }
        Fail("QDACheckCD");
    }
    std::vector<char> letters;
    // Zero entries are empty slots.
    for (const std::uint8_t letter : request_.cdLetters) {
        if (letter != 0) {
            letters.push_back(static_cast<char>(letter));
        }
    }
    // A check that succeeds but names no drive still means no device.
    if (letters.empty()) {
        throw Failure(kExitNoDevice, "no device found");
    }
    return letters;
}

char Session::Select() {
    char wanted = 0;
    if (options_.device) {
        const std::string& text = *options_.device;
        // Accepts "E", "e" or "E:"; anything longer, such as "E:\", is refused.
        const bool letter = !text.empty() && std::isalpha(static_cast<unsigned char>(text[0])) &&
                            (text.size() == 1 || text.substr(1) == ":");
        if (!letter) {
            throw Failure(kExitUsage, "--device takes a drive letter, such as E, not " + text);
        }
        wanted = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    }
    const std::vector<char> letters = CdLetters();
    // A letter that exists but is not one of the devices' CD units is refused.
    if (wanted != 0 && std::find(letters.begin(), letters.end(), wanted) == letters.end()) {
        throw Failure(kExitNoDevice, std::string("no device has its CD unit at ") + wanted + ":");
    }
    // Without --device, the first letter the library reported is used.
    const char chosen = wanted != 0 ? wanted : letters.front();
    request_.driveLetter = static_cast<std::uint8_t>(chosen);
    report_.fields()["device"] = std::string(1, chosen);
    // The lock is taken only after the letter is in the record and the report.
    LockDevice(chosen, lock_);
    return chosen;
}

void Session::LockDevice(char letter, ui::DeviceLock& lock) {
    const ui::LockAttempt attempt =
        lock.Take(ui::DeviceIdentity(host(), static_cast<char16_t>(letter)), kProgramName);
    if (attempt.owner) {
        // The owner goes into the report too, so --json output names the program and pid.
        report_.fields()["busy"] = {{"program", attempt.owner->program},
                                    {"pid", attempt.owner->pid}};
        throw Failure(kExitBusy, ui::BusyText(*attempt.owner));
    }
    if (!attempt.taken) {
        throw Failure(kExitLibraryError, "the device's lock cannot be taken: " + attempt.error);
    }
}

void Session::BeginWriting(const std::string& what) {
    // Only the first call sets the message; later calls keep it, whatever their `what`.
    if (!writing_) {
        writing_.emplace("\nkvx: interrupted: finishing the " + what +
                         " first, so that the device is not left half-done; kvx then ends "
                         "(exit code 130)\n");
    }
}

bool Session::ShowProgress() const {
    // --quiet or a stderr that is not a terminal hides the bar.
    return !options_.quiet && ErrorIsTerminal();
}

void Session::Note(const std::string& text) const {
    if (!options_.quiet) {
        std::fprintf(stderr, "%s\n", text.c_str());
    }
}

// The record is packed: its text fields are reached through their bytes, never bound as arrays.
void Session::PutPassword(std::u16string_view password) {
    WriteFixedUtf16(password, request_.password, sizeof request_.password / sizeof(char16_t));
}

void Session::PutHint(std::u16string_view hint) {
    WriteFixedUtf16(hint, request_.hint, sizeof request_.hint / sizeof(char16_t));
}

void Session::WipePassword() {
    // Wipes only the password field; the rest of the record stays for later calls.
    SecureWipe(request_.password, sizeof request_.password);
}

bool Session::DeviceGone() {
    // The kernel removes an unplugged unit's nodes a moment after the command that failed on it.
    constexpr int kLooks = 10;
    constexpr std::uint32_t kLookMs = 100;
    const int index = request_.driveLetter - 'A';
    // A letter outside A to Z, including 0 when nothing was selected, is never taken as gone.
    if (index < 0 || index >= 26) {
        return false;
    }
    // Up to 10 looks, 100 ms apart, about 0.9 s in all; there is no sleep after the last look.
    for (int look = 0; look < kLooks; ++look) {
        if ((host().LogicalDriveMask() >> index & 1U) == 0) {
            return true;
        }
        if (look + 1 < kLooks) {
            host().Sleep(kLookMs);
        }
    }
    return false;
}

void Session::Fail(const char* name) {
    const Failure failure = Failure::Library(name, request_.errorCode);
    // A wrong password is thrown as it is, without the wait for the drive to vanish.
    if (failure.exitCode() != kExitWrongPassword && DeviceGone()) {
        throw failure.Reworded("the device went away during `kvx " + report_.command() +
                               "`; plug it in again and check it with `kvx status`");
    }
    throw failure;
}

}  // namespace kvx::cli
