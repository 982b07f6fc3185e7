#include "tools/kvx/writing_commands.h"

#include <algorithm>
#include <filesystem>
#include <iterator>

#include "frame/errors.h"
#include "host/sectors.h"
#include "host/text.h"
#include "media/geometry.h"
#include "media/writers.h"
#include "security/hdd_info.h"
#include "tools/kvx/device_steps.h"
#include "tools/kvx/error_words.h"
#include "tools/kvx/failure.h"
#include "tools/kvx/iso_image.h"
#include "tools/kvx/progress.h"

namespace kvx::cli {
namespace {

// Warnings before a reset, as Keywiper gives them.
constexpr int kResetWarnings = 3;
// The progress passes of the exports: a reset erases before it writes the file system (unless
// the device's AES engine re-keys the partition instead; the bar learns that from the library);
// a CD update reads the backup, checks it, writes it back and checks that, writes the image and
// checks it.
constexpr int kFormatPasses = 1;
constexpr int kEraseAndFormatPasses = 2;
constexpr int kCdUpdatePasses = 6;
// The largest size the smallest-layout search looks at.
constexpr std::uint32_t kLargestSmallestMb = 4096;

constexpr char kLogInFirst[] =
    "the device is locked: log in first; if the password is forgotten, `kvx reset` erases the "
    "partition and sets a new one";

// Whether the format lays out a file system on a secure partition of `sizeMb`, whatever chip
// flags the device sets.
bool FormatFits(std::uint32_t sizeMb, bool fat16) {
    for (const bool chipList : {false, true}) {
        for (const bool hardDisk : {false, true}) {
            media::PartitionInputs in;
            in.sizeMb = sizeMb;
            in.hardDisk = hardDisk;
            in.chipListFlag = chipList;
            const bool fits =
                fat16 ? media::Fat16Geometry(sizeMb, media::Fat16PartitionSectors(in)).has_value()
                      : media::Fat32Geometry(sizeMb, media::Fat32PartitionSectors(in)).has_value();
            if (!fits) {
                return false;
            }
        }
    }
    return true;
}

// Refuses a secure partition the format cannot lay out, before the password is touched.
std::uint64_t CheckFormatSize(Session& s) {
    s.Call("QDAGetDeviceCapacity", &QDAGetDeviceCapacity);
    const QdaRequest& r = s.request();
    const std::uint32_t sizeMb = r.secureSizeMb;
    MediumInfo medium;
    medium.sizeMb = r.mediumSizeMb;
    medium.mediaType = r.mediaType;
    const bool fat16 = media::UsesFat16(medium);  // the format's own choice
    if (!FormatFits(sizeMb, fat16)) {
        std::uint32_t smallest = sizeMb + 1;
        while (smallest < kLargestSmallestMb && !FormatFits(smallest, fat16)) {
            ++smallest;
        }
        throw Failure(kExitUsage, "the secure partition (" + std::to_string(sizeMb) +
                                      " MB) is too small for the " + (fat16 ? "FAT16" : "FAT32") +
                                      " format, which needs " + std::to_string(smallest) +
                                      " MB at least; nothing was changed");
    }
    return std::uint64_t{sizeMb} * kBytesPerMb;
}

// Asks `count` times before a destructive command; without a person to ask, --yes must be given.
void ConfirmDestruction(Session& s, const std::string& what, int count) {
    if (s.options().yes) {
        return;
    }
    if (!s.input().Interactive()) {
        throw Failure(kExitUsage, what +
                                      " erases the secure partition: give --yes to confirm "
                                      "when no one can be asked");
    }
    for (int i = 1; i <= count; ++i) {
        const std::string question =
            i == 1      ? what + " erases everything on the secure partition. Continue?"
            : i < count ? "All data on the secure partition will be lost. Really continue?"
                        : "Last warning: erase the secure partition now?";
        if (!s.input().Confirm(question)) {
            throw Failure(kExitUsage, what + " cancelled; nothing was changed");
        }
    }
}

// Stores the new password and hint with QDAChangePassWord in `mode`; the password leaves every
// buffer as soon as the device has it.
void StoreNewSecrets(Session& s, QdaChangeOp mode, NewSecrets& secrets) {
    QdaRequest& r = s.request();
    r.changeOp = mode;
    s.PutPassword(secrets.password.view());
    s.PutHint(secrets.hint);
    secrets.password.Wipe();
    const int ok = QDAChangePassWord(&r);
    s.WipePassword();
    if (ok == 0) {
        s.Fail("QDAChangePassWord");
    }
    s.report().fields()["password_changed"] = true;
}

void Format(Session& s, QdaChangeOp changeOp, std::uint64_t secureBytes, int passes) {
    ProgressBar bar(s.ShowProgress(), "Formatting", secureBytes, passes);
    s.request().changeOp = changeOp;
    bar.Into(s.request());
    // With or without an erase pass before it, the file system is written last.
    bar.LastPassAt(media::WriterProgressText(s.request()));
    s.Call("QDAFormatHDD", &QDAFormatHDD);
    bar.Finish();
    s.report().fields()["formatted"] = true;
}

void PutPath(const std::filesystem::path& path, std::uint16_t* field, std::size_t capacity) {
    const std::u16string text = std::filesystem::absolute(path).u16string();
    if (text.size() >= capacity) {
        throw Failure(kExitUsage, "the path is too long: " + ToUtf8(text));
    }
    WriteFixedUtf16(text, field, capacity);
}

// A temporary backup file that does not exist yet.
std::filesystem::path TemporaryBackup(Session& s) {
    const std::filesystem::path folder = std::filesystem::temp_directory_path();
    const std::string stem = "kvx-cd-backup-" + std::to_string(s.host().Time());
    std::filesystem::path candidate = folder / (stem + ".iso");
    std::error_code ec;
    for (int n = 1; std::filesystem::exists(candidate, ec); ++n) {
        candidate = folder / (stem + "-" + std::to_string(n) + ".iso");
    }
    return candidate;
}

// Whether a CD update that failed with `code` stopped before its first write: the checks and the
// backup come first.
bool BeforeTheFirstCdWrite(std::uint8_t code) {
    constexpr std::uint8_t kBeforeWrites[] = {kErrNotLocked,   kErrOutOfRange,   kErrImage,
                                              kErrNoStamp,     kErrBackupWrite,  kErrBackupRead,
                                              kErrBackupCheck, kErrBackupDiffers};
    return std::find(std::begin(kBeforeWrites), std::end(kBeforeWrites), code) !=
           std::end(kBeforeWrites);
}

// A failed CD update in words: what failed, and whether the CD is as it was or where its old
// content is. A backup the failed update did not finish is removed (it did not exist before).
Failure CdUpdateFailure(Session& s, const Failure& failure, const std::filesystem::path& backup) {
    const std::string backupText = ToUtf8(std::filesystem::absolute(backup).u16string());
    std::string words;
    if (s.DeviceGone()) {
        words = "the device went away during the CD update";
    } else if (failure.library() && failure.library()->code == kErrOutOfRange) {
        words = "the image does not fit the CD partition's room";
    } else {
        words = failure.what() + std::string(" during the CD update");
    }
    std::error_code ec;
    if (failure.library() && BeforeTheFirstCdWrite(failure.library()->code)) {
        std::filesystem::remove(backup, ec);
        s.report().fields().erase("backup");
        return failure.Reworded(words + "; the CD partition was not changed");
    }
    if (!std::filesystem::exists(backup, ec)) {
        s.report().fields().erase("backup");
        return failure.Reworded(words);
    }
    return failure.Reworded(words + "; the old CD is in " + backupText);
}

// The current password proved (on a protected device), then the new password and hint read. The
// proof opens the device: a command that ends here leaves it locked as it was.
void ProveThenReadNewSecrets(Session& s, const PasswordState& found,
                             const std::optional<std::string>& hintOption, NewSecrets& secrets) {
    ProveCurrentPassword(s, found, "Current password: ");
    try {
        ReadNewSecrets(s, hintOption, secrets);
    } catch (...) {
        RelockQuietly(s, found);
        throw;
    }
}

}  // namespace

void Passwd(Session& s, const std::optional<std::string>& hintOption) {
    CheckHintOption(s, hintOption);
    s.Select();
    const PasswordState found = QueryPasswordState(s);
    NewSecrets secrets;
    ProveThenReadNewSecrets(s, found, hintOption, secrets);
    s.BeginWriting("password change");
    StoreNewSecrets(s, QDA_CHANGE_STORE, secrets);
    RestoreLockState(s, found);
}

void Reset(Session& s, const std::optional<std::string>& hintOption) {
    CheckHintOption(s, hintOption);
    s.Select();
    const std::uint64_t secureBytes = CheckFormatSize(s);
    ConfirmDestruction(s, "reset", kResetWarnings);
    NewSecrets secrets;
    ReadNewSecrets(s, hintOption, secrets);
    QueryPasswordState(s);
    s.BeginWriting("reset (new password, then a fresh secure partition)");
    StoreNewSecrets(s, QDA_CHANGE_STORE_UNLOCK, secrets);
    // The format reads the mode of the change still in the record.
    Format(s, QDA_CHANGE_STORE_UNLOCK, secureBytes, kEraseAndFormatPasses);
}

void FormatCommand(Session& s) {
    s.Select();
    const PasswordState state = QueryPasswordState(s);
    if (state.protectedDevice && !state.open) {
        throw Failure(kExitUsage, kLogInFirst);
    }
    const std::uint64_t secureBytes = CheckFormatSize(s);
    ConfirmDestruction(s, "format", 1);
    QueryPasswordState(s);
    s.BeginWriting("format");
    Format(s, QDA_CHANGE_NONE, secureBytes, kFormatPasses);
}

void CdUpdate(Session& s, const CdUpdateOptions& o) {
    const std::filesystem::path image(FromUtf8(o.image));
    const IsoCheck iso = CheckIsoImage(image);
    if (!iso.ok) {
        throw Failure(kExitUsage, o.image + " " + iso.problem + "; nothing was written");
    }
    // The library always keeps the old CD content; without --backup it goes to a temporary
    // file that is removed once the new CD was written and verified.
    const bool keepBackup = o.backup.has_value();
    if (keepBackup) {
        const std::string problem =
            BackupProblem(std::filesystem::path(FromUtf8(*o.backup)), image);
        if (!problem.empty()) {
            throw Failure(kExitUsage,
                          "the backup " + *o.backup + " " + problem + "; nothing was written");
        }
    }
    s.Select();
    const std::filesystem::path backup =
        keepBackup ? std::filesystem::path(FromUtf8(*o.backup)) : TemporaryBackup(s);
    const std::string backupText = ToUtf8(std::filesystem::absolute(backup).u16string());
    QdaImageRequest images{};
    PutPath(image, images.imagePath, std::size(images.imagePath));
    PutPath(backup, images.backupPath, std::size(images.backupPath));
    images.stampImage = o.stamp ? 1 : 0;
    // The CD sizes and spare room the update checks come with the password data block.
    s.request().changeOp = QDA_CHANGE_READ_HINT;
    s.Call("QDAChangePassWord", &QDAChangePassWord);
    auto& f = s.report().fields();
    f["backup"] = backupText;
    // Said before the first write, so that the old content can be found whatever happens.
    std::fprintf(stderr, "kvx: the CD partition's current content is saved to %s%s\n",
                 backupText.c_str(),
                 keepBackup ? "" : " (a temporary file, removed once the new CD is verified)");
    std::fflush(stderr);
    s.BeginWriting("CD update");
    {
        ProgressBar bar(s.ShowProgress(), "Updating CD", iso.bytes, kCdUpdatePasses);
        bar.Into(s.request());
        try {
            s.Call("QDAUpdateCDPart", &QDAUpdateCDPart, &images);
        } catch (const Failure& failure) {
            throw CdUpdateFailure(s, failure, backup);
        }
        bar.Finish();
    }
    f["updated"] = true;
    f["cd_mb"] = std::uint32_t{s.request().cdSizeMb};
    f["spare_cd_mb"] = std::uint16_t{s.request().spareCdMb};
    if (!keepBackup) {
        // The export verified the new CD before it returned.
        std::error_code ec;
        std::filesystem::remove(backup, ec);
        f.erase("backup");
    }
}

void CdFlag(Session& s, bool withPassword, const std::optional<std::string>& hintOption) {
    if (withPassword) {
        CheckHintOption(s, hintOption);
    }
    s.Select();
    const PasswordState found = QueryPasswordState(s);
    NewSecrets secrets;
    QdaRequest& r = s.request();
    if (withPassword) {
        ProveThenReadNewSecrets(s, found, hintOption, secrets);
    }
    s.BeginWriting("CD flag");
    if (withPassword) {
        s.PutPassword(secrets.password.view());
        s.PutHint(secrets.hint);
        secrets.password.Wipe();
    }
    r.writePasswordFlag = withPassword ? 1 : 0;
    const int ok = QDAWriteCDFormatFlag(&r);
    s.WipePassword();
    if (ok == 0) {
        s.Fail("QDAWriteCDFormatFlag");
    }
    s.report().fields()["cd_flag"] = true;
    s.report().fields()["password_stored"] = withPassword;
    if (withPassword) {
        RestoreLockState(s, found);
    }
}

}  // namespace kvx::cli
