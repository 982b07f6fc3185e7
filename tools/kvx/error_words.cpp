/*
 * Turns a library error code into a sentence for the user. A fixed table pairs codes with their
 * words, and ErrorWords searches it in order. A code the table lacks gets a generic sentence that
 * carries its number. Codes meaning that the device answered oddly all share one sentence,
 * kNoAnswer. WrongPasswordWords builds the refusal line from the count of tries left.
 */
#include "tools/kvx/error_words.h"

#include <algorithm>
#include <iterator>

#include "frame/errors.h"

namespace kvx::cli {
namespace {

// One row of the table: a library code and its sentence, which points to static text and so needs
// no freeing.
struct Words {
    std::uint8_t code;
    const char* text;
};

// Used for every code that means the exchange with the device broke off, rather than that a
// request was refused.
constexpr char kNoAnswer[] =
    "the device did not answer as expected; check that it is plugged in and try again";

// std::find_if returns the first row whose code matches, so if two rows ever shared a code, only
// the earlier row's words would be shown.
constexpr Words kWords[] = {
    {kErrNoCdFound, "no device found"},
    {kErrConfigMissing, "no configuration file found"},
    {kErrNotLocked,
     "the CD unit is in use by another program (a file manager or a mount): close it and try "
     "again"},
    {kErrOutOfRange, "the request lies outside the room the device has for it"},
    {kErrFormatFailed, "the secure partition could not be formatted"},
    {kErrMbrNotWritten, "the partition table could not be written"},
    {kErrImage, "the image could not be opened or read"},
    {kErrNoChallenge, kNoAnswer},
    {kErrResponseNotSent, kNoAnswer},
    {kErrVerifyCount, kNoAnswer},
    {kErrCapsFailed, kNoAnswer},
    {kErrExtCapsFailed, kNoAnswer},
    {kErrPasswordRefused, "wrong password"},
    {kErrMediumNotWritten, "a sector write failed: the device may have gone away"},
    {kErrRewriteFailed, "the password data block could not be written back"},
    {kErrNoCapacity, kNoAnswer},
    {kErrDriveCheckFailed, "the drive is not one of the device's units"},
    {kErrNoDriveHandle,
     "the device could not be opened for this: is it plugged in, and may you open it?"},
    {kErrIdentifyFailed, kNoAnswer},
    {kErrBlockNotRead, "the device's password data block could not be read"},
    {kErrBootNotWritten, "a boot sector could not be written"},
    {kErrFatNotWritten, "a file allocation table could not be written"},
    {kErrReadBack, "the CD read back differently from the image"},
    {kErrAesEnable, "the device's encryption engine could not be switched on"},
    {kErrSecAesEnable, "the device's encryption engine could not be switched on"},
    {kErrKeyOrIv, "the device's encryption engine did not take its key"},
    {kErrAccessReadFailed, "a sector could not be read"},
    {kErrAccessWriteFailed, "a sector could not be written"},
    {kErrUnlockVolume, "the CD unit could not be released after the update"},
    {kErrBackupWrite, "the backup file could not be written"},
    {kErrBackupRead, "the CD partition could not be read for the backup"},
    {kErrBackupCheck, "the backup could not be checked against the CD partition"},
    {kErrBackupDiffers, "the backup differs from the CD partition"},
    {kErrIdentifierRefused, "the device refused the drive's identifier"},
    {kErrHintTooLong, "the hint is too long for the device"},
    {kErrEmptyPassword, "the new password is empty"},
    {kErrNoStamp, "the device has no stamp record for --stamp"},
};

}  // namespace

// A linear search over the table; for example, a code missing from the table, such as 200, gives
// "the device library failed (code 200)".
std::string ErrorWords(std::uint8_t code) {
    const auto* found = std::find_if(std::begin(kWords), std::end(kWords),
                                     [code](const Words& w) { return w.code == code; });
    if (found != std::end(kWords)) {
        return found->text;
    }
    // std::to_string promotes the uint8_t to an integer, so the number is printed as digits, not
    // as a character.
    return "the device library failed (code " + std::to_string(code) + ")";
}

std::string WrongPasswordWords(unsigned triesLeft) {
    // The singular form applies only to exactly one: 1 gives "wrong password, 1 try left", while 0
    // gives "0 tries left".
    return "wrong password, " + std::to_string(triesLeft) +
           (triesLeft == 1 ? " try left" : " tries left");
}

}  // namespace kvx::cli
