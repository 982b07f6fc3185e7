// Steps several kvx commands share: the device's password state, the password check that comes
// before anything is written, and leaving the device open or locked as it was found.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tools/kvx/input.h"
#include "tools/kvx/session.h"

namespace kvx::cli {

struct PasswordState {
    bool protectedDevice = false;  // a password is set and protection is on
    bool open = false;             // the secure partition is open
    unsigned triesLeft = 0;        // the verify count
};

// QDAGetPasswordStatus; the record keeps its fields.
PasswordState QueryPasswordState(Session& s);

// Ends the command (exit 3, "locked_out" in the report) when the device refuses every password.
void RefuseLockedOut(Session& s, const PasswordState& state);

// Proves a password with QDASHA2Auth; a refused one ends the command with exit 3 and the tries
// left (or, at none left, the locked-out words).
void Authenticate(Session& s, const Password& password);

// On a protected device: the current password, asked with `prompt` and proved before anything
// is written; a warning first when one try is left.
void ProveCurrentPassword(Session& s, const PasswordState& state, const char* prompt);

// Locks the device again when it was found locked and is open now; the report says how it is.
void RestoreLockState(Session& s, const PasswordState& found);

// Locks the device again when it was found locked, whatever else fails; for a command that ends
// early after its password proof opened the device.
void RelockQuietly(Session& s, const PasswordState& found);

// Ejects the secure unit (QDACheckSEC, then QDAEjectSec).
void EjectSecureUnit(Session& s);

// What is wrong with a password or hint the device would store: a length, or characters the
// code page cannot hold; empty when nothing is.
std::string NewPasswordProblem(Session& s, std::u16string_view password);
std::string HintProblem(Session& s, std::u16string_view hint);

struct NewSecrets {
    Password password;
    std::u16string hint;
};

// A hint given with --hint, checked before anything reaches the device.
void CheckHintOption(Session& s, const std::optional<std::string>& hintOption);

// The new password (twice) and the hint: from --hint when given, else asked after them.
void ReadNewSecrets(Session& s, const std::optional<std::string>& hintOption, NewSecrets& out);

}  // namespace kvx::cli
