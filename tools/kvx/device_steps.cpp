/*
 * Password steps shared by the commands: reading the password state, refusing locked-out devices,
 * authenticating, ejecting or relocking the secure unit, and checking new passwords and hints
 * against the device's code page. Each step works on the Session's shared request record.
 * QueryPasswordState maps passwordSupported, deviceDisabled and verifyCount to protectedDevice,
 * open and triesLeft. Callers first query the state, then prove the current password, then run the
 * library change, and finally restore the lock with RestoreLockState or RelockQuietly.
 */
#include "tools/kvx/device_steps.h"

#include "common/code_page.h"
#include "frame/errors.h"
#include "host/text.h"
#include "tools/kvx/error_words.h"
#include "tools/kvx/failure.h"

namespace kvx::cli {
namespace {

// At one try left, a person is warned before typing.
constexpr unsigned kLastTry = 1;

std::string CodePageProblem(Session& s, std::u16string_view text, const char* what) {
    if (ui::FitsCodePage(s.host(), text)) {
        return {};
    }
    return std::string(what) +
           " has characters the device's code page cannot hold (they would be stored as \"?\"); "
           "use other characters";
}

}  // namespace

PasswordState QueryPasswordState(Session& s) {
    s.Call("QDAGetPasswordStatus", &QDAGetPasswordStatus);
    const QdaRequest& r = s.request();
    return {r.passwordSupported != 0, r.deviceDisabled != 0, r.verifyCount};
}

void RefuseLockedOut(Session& s, const PasswordState& state) {
    // Refuses only a protected, closed device with zero tries left, and marks "locked_out" before
    // throwing.
    if (state.protectedDevice && !state.open && state.triesLeft == 0) {
        s.report().fields()["locked_out"] = true;
        throw Failure(kExitWrongPassword, kLockedOutWords);
    }
}

void Authenticate(Session& s, const Password& password) {
    QdaRequest& r = s.request();
    // Cleared before the call; the count the library leaves here chooses between the lockout and
    // wrong-password messages below.
    r.verifyCount = 0;
    s.PutPassword(password.view());
    const int ok = QDASHA2Auth(&r);
    // The password is wiped from the request right after the call, before any result is examined
    // or thrown.
    s.WipePassword();
    if (ok != 0) {
        return;
    }
    const Failure failure = Failure::Library("QDASHA2Auth", r.errorCode);
    // Failures other than a wrong password go through s.Fail instead of the reworded messages
    // below.
    if (failure.exitCode() != kExitWrongPassword) {
        s.Fail("QDASHA2Auth");
    }
    s.report().fields()["verify_count"] = r.verifyCount;
    // For example, a count of 2 gives the wrong-password words for two tries, while 0 marks the
    // device locked out.
    if (r.verifyCount == 0) {
        s.report().fields()["locked_out"] = true;
        throw failure.Reworded(kLockedOutWords);
    }
    throw failure.Reworded(WrongPasswordWords(r.verifyCount));
}

void ProveCurrentPassword(Session& s, const PasswordState& state, const char* prompt) {
    if (!state.protectedDevice) {
        return;
    }
    RefuseLockedOut(s, state);
    // The warning is shown only at exactly one try left, before the password is typed.
    if (state.triesLeft == kLastTry) {
        s.Note(
            "warning: one try left; after one more wrong password only `kvx reset` (which "
            "erases the secure partition) opens the device");
    }
    Password current;
    s.input().ReadPassword(prompt, current);
    Authenticate(s, current);
}

void EjectSecureUnit(Session& s) {
    // The QDACheckSEC result is ignored; it is called only to refresh the request's secure letters
    // before the eject.
    QDACheckSEC(&s.request());
    s.Call("QDAEjectSec", &QDAEjectSec);
}

void RestoreLockState(Session& s, const PasswordState& found) {
    PasswordState now = QueryPasswordState(s);
    // The unit is ejected again only if the device was closed before, is open now and is
    // protected; the state is then queried again to report it.
    if (!found.open && now.open && now.protectedDevice) {
        EjectSecureUnit(s);
        now = QueryPasswordState(s);
    }
    s.report().fields()["open"] = now.open;
    if (now.open && !found.open) {
        s.Note("the secure partition is open");
    } else {
        s.Note(now.open ? "the secure partition stays open, as it was"
                        : "the device is locked, as it was");
    }
}

std::string NewPasswordProblem(Session& s, std::u16string_view password) {
    return CodePageProblem(s, password, "the password");
}

std::string HintProblem(Session& s, std::u16string_view hint) {
    return CodePageProblem(s, hint, "the hint");
}

namespace {

void CheckHintText(Session& s, std::u16string_view hint) {
    CheckHint(hint);
    if (const std::string problem = HintProblem(s, hint); !problem.empty()) {
        throw Failure(kExitUsage, problem);
    }
}

}  // namespace

void CheckHintOption(Session& s, const std::optional<std::string>& hintOption) {
    if (hintOption) {
        CheckHintText(s, FromUtf8(*hintOption));
    }
}

void RelockQuietly(Session& s, const PasswordState& found) {
    // Unlike RestoreLockState, this neither re-queries nor reports, and the library results are
    // ignored.
    if (found.protectedDevice && !found.open) {
        QDACheckSEC(&s.request());
        QDAEjectSec(&s.request());
    }
}

void ReadNewSecrets(Session& s, const std::optional<std::string>& hintOption, NewSecrets& out) {
    // A hint given on the command line is checked before the password is asked, so a bad hint
    // fails without any typing.
    if (hintOption) {
        out.hint = FromUtf8(*hintOption);
        CheckHintText(s, out.hint);
    }
    // The validator lets ReadNewPassword reject a password with characters the code page cannot
    // hold.
    s.input().ReadNewPassword(out.password, [&s](std::u16string_view password) {
        return NewPasswordProblem(s, password);
    });
    if (!hintOption) {
        out.hint = s.input().ReadHint("Hint: ");
        CheckHintText(s, out.hint);
    }
}

}  // namespace kvx::cli
