/*
 * Registers the tool's subcommands with CLI11 and implements the device-listing and session
 * commands: devices, status, capacity, login, lock and hint. Each handler receives a Session,
 * usually calls Select first, drives library calls through the shared request record
 * (s.request()), and writes its results into the report's fields map. AddCommands pairs each
 * subcommand with its handler; option values sit in shared_ptr objects that the handler lambdas
 * capture. The passwd, reset, format, cd-update, cd-flag, hidden and read commands hand their work
 * to Passwd, Reset, FormatCommand, CdUpdate, CdFlag and Sectors.
 */
#include "tools/kvx/commands.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <vector>

#include "discovery/inquiry.h"
#include "frame/device_state.h"
#include "host/text.h"
#include "security/hdd_info.h"
#include "tools/kvx/device_steps.h"
#include "tools/kvx/failure.h"
#include "tools/kvx/host_notes.h"
#include "tools/kvx/sector_commands.h"
#include "tools/kvx/writing_commands.h"

namespace kvx::cli {
namespace {

// The chip code buffer the applications pass to QDAGetChipNum (520 bytes).
constexpr std::size_t kChipTextUnits = 260;

// ReadFixedUtf16 decides where the text ends inside the `capacity` UTF-16 units, and the result is
// converted to UTF-8 for the report.
std::string Utf8(const std::uint16_t* units, std::size_t capacity) {
    return ToUtf8(ReadFixedUtf16(units, capacity));
}

// The flash bit is tested before the hard disk bit, so a type with both bits reads "flash"; a type
// with neither reads "unknown".
std::string MediaName(std::uint8_t mediaType) {
    return (mediaType & kMediaFlash) != 0      ? "flash"
           : (mediaType & kMediaHardDisk) != 0 ? "hdd"
                                               : "unknown";
}

// "locked", "open" or "no password".
std::string StateName(const PasswordState& state) {
    // The unprotected test comes first, so an unprotected device reads "no password" whatever
    // `open` holds.
    return !state.protectedDevice ? "no password" : state.open ? "open" : "locked";
}

// Queries the password state once and fills the report. "locked_out" is added only for a protected
// device with zero tries left; otherwise the key is absent rather than false.
void StatusFields(Session& s) {
    const PasswordState state = QueryPasswordState(s);
    auto& f = s.report().fields();
    f["media"] = MediaName(s.request().mediaType);
    f["state"] = StateName(state);
    f["password_protected"] = state.protectedDevice;
    f["open"] = state.open;
    f["verify_count"] = state.triesLeft;
    if (state.protectedDevice && state.triesLeft == 0) {
        f["locked_out"] = true;
    }
}

// The INQUIRY identity of the unit at `letter`; nulls when it cannot be read.
void IdentityFields(Session& s, char letter, Json& out) {
    out["vendor"] = nullptr;
    out["product"] = nullptr;
    // Builds the Windows device path \\.\X: for the volume at `letter`.
    const std::u16string volume = std::u16string(u"\\\\.\\") + char16_t(letter) + u":";
    Host& host = s.host();
    const OpenResult drive = host.Open(volume, kAccessRead, kShareRead | kShareWrite);
    // When the volume cannot be opened, the nulls set above stay and the row is still produced.
    if (drive.handle == kInvalidHandle) {
        return;
    }
    InquiryData data;
    if (Inquiry(GlobalDeviceState(), drive.handle, kInquiryStandard, data)) {
        // INQUIRY vendor and product fields are fixed width and padded, so trailing spaces and
        // NULs are stripped: for example "DISK    " becomes "DISK".
        const auto trimmed = [](std::u16string text) {
            while (!text.empty() && (text.back() == u' ' || text.back() == 0)) {
                text.pop_back();
            }
            return ToUtf8(text);
        };
        out["vendor"] = trimmed(data.Vendor());
        out["product"] = trimmed(data.Product());
    }
    // The handle is closed whether or not Inquiry succeeded.
    host.Close(drive.handle);
}

// The letters of the secure units QDACheckSEC reports; none when it finds none.
std::vector<char> SecureLetters(Session& s) {
    std::vector<char> letters;
    // The library fills secureLetters only when it returns nonzero. Zero entries are empty slots
    // and are skipped.
    if (QDACheckSEC(&s.request()) != 0) {
        for (const std::uint8_t letter : s.request().secureLetters) {
            if (letter != 0) {
                letters.push_back(static_cast<char>(letter));
            }
        }
    }
    return letters;
}

// Those of `secure` that sit on the USB instance of the device whose CD unit is at `device`.
std::vector<char> SecureLettersOf(Session& s, char device, const std::vector<char>& secure) {
    std::vector<char> own;
    // Keeps the order of `secure`, testing each unit against `device` on the host.
    std::copy_if(secure.begin(), secure.end(), std::back_inserter(own),
                 [&](char unit) { return SameUsbDevice(s.host(), device, unit); });
    return own;
}

Json LetterList(const std::vector<char>& letters) {
    Json list = Json::array();
    for (const char letter : letters) {
        list.push_back(std::string(1, letter));
    }
    return list;
}

// One row of `devices`; a device another program works on shows who, and nothing else.
Json DeviceRow(Session& s, char letter, const std::vector<char>& secure) {
    Json entry = {{"cd", std::string(1, letter)}};
    ui::DeviceLock lock;
    try {
        // LockDevice reports a held device as a Failure with kExitBusy. Any other failure is
        // rethrown and ends the whole listing, not just this row.
        s.LockDevice(letter, lock);
    } catch (const Failure& busy) {
        if (busy.exitCode() != kExitBusy) {
            throw;
        }
        entry["state"] = busy.what();
        // The holder is taken from the report's "busy" field and erased there, so it appears only
        // in this row.
        entry["in_use_by"] = s.report().fields()["busy"];
        s.report().fields().erase("busy");
        return entry;
    }
    QdaRequest& r = s.request();
    // QDAGetChipNum and QueryPasswordState below act on the request's drive letter, so it must
    // point at this unit first.
    r.driveLetter = static_cast<std::uint8_t>(letter);
    IdentityFields(s, letter, entry);
    // Zero-filled, so the buffer holds a terminating NUL if the library writes less than its full
    // size.
    std::uint16_t chip[kChipTextUnits] = {};
    // "chip" is null when QDAGetChipNum returns zero.
    entry["chip"] =
        QDAGetChipNum(&r, chip) != 0 ? Json(Utf8(chip, std::size(chip))) : Json(nullptr);
    const PasswordState state = QueryPasswordState(s);
    entry["media"] = MediaName(r.mediaType);
    entry["state"] = StateName(state);
    entry["password_protected"] = state.protectedDevice;
    entry["open"] = state.open;
    entry["verify_count"] = state.triesLeft;
    entry["secure_units"] = LetterList(SecureLettersOf(s, letter, secure));
    return entry;
}

void Devices(Session& s) {
    const std::vector<char> letters = s.CdLetters();
    // The secure units are queried once, and every row filters the same list instead of calling
    // QDACheckSEC per device.
    const std::vector<char> secure = SecureLetters(s);
    Json list = Json::array();
    for (const char letter : letters) {
        list.push_back(DeviceRow(s, letter, secure));
    }
    Report& report = s.report();
    report.fields()["devices"] = list;
    report.fields()["secure_units"] = LetterList(secure);
    // Maps field keys to column headers. password_protected and open are kept in the rows but get
    // no column.
    report.ShowAsTable("devices", {{"cd", "CD"},
                                   {"vendor", "VENDOR"},
                                   {"product", "PRODUCT"},
                                   {"chip", "CHIP"},
                                   {"media", "MEDIA"},
                                   {"state", "STATE"},
                                   {"verify_count", "TRIES LEFT"},
                                   {"secure_units", "SECURE UNITS"}});
    // The top-level secure_units list stays in the fields, but the text view leaves it out because
    // each row already shows its own units.
    report.HideInText("secure_units");
}

void Status(Session& s) {
    s.Select();
    StatusFields(s);
}

void Capacity(Session& s) {
    s.Select();
    // The library fills the size fields of the request record read below.
    s.Call("QDAGetDeviceCapacity", &QDAGetDeviceCapacity);
    const QdaRequest& r = s.request();
    auto& f = s.report().fields();
    // The record is packed: its fields are copied out, never bound by reference.
    f["medium_mb"] = std::uint32_t{r.mediumSizeMb};
    f["cd_mb"] = std::uint32_t{r.cdSizeMb};
    f["secure_mb"] = std::uint32_t{r.secureSizeMb};
    f["second_mb"] = std::uint32_t{r.secondSizeMb};
}

// The nodes of the open secure partition for the user to mount, where the host names them; the
// secure units of other devices are left out.
void PartitionNodeFields(Session& s) {
    // The letter Select placed in the request names the device whose secure units are kept.
    const char device = static_cast<char>(s.request().driveLetter);
    Json nodes = Json::array();
    for (const char unit : SecureLettersOf(s, device, SecureLetters(s))) {
        for (const std::string& node : SecurePartitionNodes(s.host(), unit)) {
            nodes.push_back(node);
        }
    }
    // "partition_nodes" is left out entirely when the host names no nodes.
    if (!nodes.empty()) {
        s.report().fields()["partition_nodes"] = nodes;
    }
}

void Login(Session& s) {
    s.Select();
    const PasswordState state = QueryPasswordState(s);
    auto& f = s.report().fields();
    f["media"] = MediaName(s.request().mediaType);
    // No password is asked when the device is unprotected or already open; the partition nodes are
    // still reported.
    if (!state.protectedDevice || state.open) {
        s.Note("no login needed: the secure partition is open");
        f["login_needed"] = false;
        f["open"] = true;
        PartitionNodeFields(s);
        return;
    }
    f["login_needed"] = true;
    // ProveCurrentPassword throws on lockout or a wrong password, so QDALaunchSec runs only after
    // a successful check.
    ProveCurrentPassword(s, state, "Password: ");
    s.Call("QDALaunchSec", &QDALaunchSec);
    f["open"] = true;
    PartitionNodeFields(s);
}

void Lock(Session& s) {
    s.Select();
    // "locked" is set only when the eject did not throw.
    EjectSecureUnit(s);
    s.report().fields()["locked"] = true;
}

void Hint(Session& s) {
    s.Select();
    // This change operation makes QDAChangePassWord read the stored hint into request().hint
    // instead of changing anything.
    s.request().changeOp = QDA_CHANGE_READ_HINT;
    s.Call("QDAChangePassWord", &QDAChangePassWord);
    // The capacity in UTF-16 units is the array's byte size divided by two.
    s.report().fields()["hint"] =
        Utf8(s.request().hint, sizeof s.request().hint / sizeof(char16_t));
}

}  // namespace

std::vector<Command> AddCommands(CLI::App& app, GlobalOptions& globals) {
    std::vector<Command> commands;
    // Creates the subcommand and records it with its handler; the CLI11 pointer is returned so
    // that callers can attach options.
    const auto add = [&](const char* name, const char* help, std::function<void(Session&)> run) {
        CLI::App* sub = app.add_subcommand(name, help);
        commands.push_back({sub, std::move(run)});
        return sub;
    };
    // Option values live as long as the commands that read them.
    auto hint = std::make_shared<std::optional<std::string>>();
    // One CdUpdateOptions object receives the IMAGE, --backup and --stamp values of cd-update.
    auto cd = std::make_shared<CdUpdateOptions>();
    // hidden and read share one SectorOptions object, with each binding its own positionals and
    // options into it.
    auto sectors = std::make_shared<SectorOptions>();
    auto withPassword = std::make_shared<bool>(false);
    // passwd, reset and cd-flag all bind --hint into the same optional, which stays empty when the
    // option is not given.
    const auto addHint = [&](CLI::App* sub) {
        sub->add_option("--hint", *hint,
                        "the password hint (5 to 150 characters); asked for when not given");
    };
    const auto addYes = [&](CLI::App* sub) {
        // Binds into `globals` by reference, so `globals` must outlive parsing.
        sub->add_flag("-y,--yes", globals.yes, "go ahead without asking (needed in scripts)");
    };

    add("devices",
        "list the devices: CD unit letter, vendor and product, chip, locked or open, secure units",
        Devices);
    add("status", "password protection, open or locked, and the tries left", Status);
    add("capacity", "sizes of the medium, the CD partition and the secure partition", Capacity);
    add("login", "ask for the password and open the secure partition", Login);
    add("lock", "eject the secure unit, so that the device is locked again", Lock);
    add("hint", "show the password hint stored on the device", Hint);
    addHint(add("passwd",
                "change the password: asks for the current one (when one is set), the new one "
                "twice, and a hint",
                [hint](Session& s) { Passwd(s, *hint); }));
    CLI::App* reset = add("reset",
                          "forgotten password: store a new password and hint, then erase and "
                          "format the secure partition (asks three times, or --yes)",
                          [hint](Session& s) { Reset(s, *hint); });
    addHint(reset);
    addYes(reset);
    addYes(add("format", "erase and format the secure partition (asks first, or --yes)",
               FormatCommand));

    CLI::App* update = add("cd-update",
                           "rewrite the CD partition from an ISO 9660 image, keeping a backup "
                           "of the old content",
                           [cd](Session& s) { CdUpdate(s, *cd); });
    // IMAGE is required, while --backup and --stamp are optional.
    update->add_option("IMAGE", cd->image, "the new CD image")->required();
    update->add_option("--backup", cd->backup,
                       "keep the old CD content in this file (default: a temporary file, "
                       "removed after a successful update)");
    update->add_flag("--stamp", cd->stamp, "stamp the new image with the device's stamp record");

    CLI::App* flag = add("cd-flag",
                         "record in the password data block that the CD partition was laid "
                         "down",
                         [withPassword, hint](Session& s) { CdFlag(s, *withPassword, *hint); });
    flag->add_flag("--with-password", *withPassword,
                   "store a new password and hint with the flag (asked for)");
    addHint(flag);

    CLI::App* hidden = add(
        "hidden",
        "read sectors of the hidden area into a file, or write a file "
        "there",
        [sectors](Session& s) { Sectors(s, *sectors, "QDAHiddenPartRdWr", &QDAHiddenPartRdWr); });
    // CLI11 rejects any DIRECTION other than read or write before the handler runs.
    hidden->add_option("DIRECTION", sectors->direction, "read or write")
        ->required()
        ->check(CLI::IsMember({"read", "write"}));
    hidden->add_option("START", sectors->start, "first sector of the hidden area")->required();
    hidden
        ->add_option("FILE", sectors->file,
                     "read: the file written; write: the file whose sectors are written")
        ->required();
    // For hidden the count is an option; for read it is the required COUNT positional below.
    hidden->add_option("--count", sectors->count, "read: how many sectors");

    CLI::App* read =
        add("read", "read sectors of the medium (absolute) into a file",
            [sectors](Session& s) { Sectors(s, *sectors, "QDARdWrDirect", &QDARdWrDirect); });
    read->add_option("START", sectors->start, "first sector")->required();
    read->add_option("COUNT", sectors->count, "how many sectors")->required();
    read->add_option("FILE", sectors->file, "the file written")->required();
    return commands;
}

}  // namespace kvx::cli
