/*
 * Runs the dialog that changes the device password and hint, or sets a first password when the
 * device reports none. OnInit fills the labels from the session's strings and disables the
 * current-password field when passwordSupported is 0, and OnCommand routes the apply button to
 * Apply. Apply reads every field into secret buffers and, on the first failed check, shows a
 * message and focuses the field at fault. Otherwise it hands the texts to Store, which proves the
 * current password through the library and writes the new one inside one deferred-interrupt scope.
 * Every exit from Apply wipes the buffers before any message is shown.
 */
#include "apps/keyport/change_password.h"

#include "apps/keyport/keyport_strings.h"
#include "apps/keyport/library_error.h"
#include "apps/keyport/resource_ids.h"
#include "common/interrupts.h"
#include "common/program_dialogs.h"
#include "common/secret_text.h"
#include "security/authenticate.h"

namespace kvx::keyport {
namespace {

using ui::ControlKind;
using ui::Icon;

// Control, label and string ids for the new, confirm and hint fields, plus the four refusal
// strings; OnInit and Apply both use this one table, so they always name the same controls.
constexpr ui::NewPasswordFields kNewFields{{kNewLabel, kNewEdit, kStrNewLabel},
                                           {kConfirmLabel, kConfirmEdit, kStrConfirmLabel},
                                           {kNewHintLabel, kNewHintEdit, kStrNewHintLabel},
                                           kStrPasswordTooShort,
                                           kStrConfirmMismatch,
                                           kStrHintTooShort,
                                           kStrNotInCodePage};

// Printed when an interrupt arrives while Store runs; the program ends only after Store's library
// calls have returned.
constexpr char kChangeNotice[] =
    "\nkeyport: interrupted: finishing the password change first, so that the device keeps one "
    "whole password\n";

}  // namespace

const ui::DialogSpec& CChangePassword::Spec() const {
    // Built on the first call and reused after that; the intro text and the current-password label
    // and edit come before the shared new-password block.
    static const ui::DialogSpec spec = ui::NewPasswordDialog(
        kChangePasswordTemplate,
        {{kChangeIntro, ControlKind::kStatic},
         {kCurrentLabel, ControlKind::kStatic},
         {kCurrentEdit, ControlKind::kPasswordEdit}},
        kNewFields,
        {{kApplyButton, ControlKind::kDefaultButton}, {kChangeCancel, ControlKind::kButton}});
    return spec;
}

void CChangePassword::OnInit(ui::Window& window) {
    window.SetText(kChangeIntro, s_.String(kStrChangeIntro));
    window.SetText(kCurrentLabel, s_.String(kStrCurrentLabel));
    ui::InitNewPasswordFields(window, s_, kNewFields);
    window.SetText(kApplyButton, s_.String(kStrChangeOk));
    window.SetText(kChangeCancel, s_.String(kStrChangeCancel));
    window.SetTextLimit(kCurrentEdit, kPasswordChars);
    window.SetIcon(kMainIcon);
    s_.CreateTooltips(window, kStrNoTooltip);
    // Title and the state of the current-password field do not depend on the tooltips.
    window.SetTitle(s_.String(kStrCaption));
    // A value of 0 means the device has no password yet, so there is nothing to prove and the
    // field cannot be typed into.
    if (s_.request.passwordSupported == 0) {
        window.Enable(kCurrentEdit, false);
    }
}

void CChangePassword::OnCommand(ui::Window& window, ui::ControlId id) {
    if (id == kApplyButton) {
        Apply(window);
    } else if (id == kChangeCancel || id == ui::kIdCancel) {
        window.Close(ui::kResultCancel);
    }
}

void CChangePassword::Refuse(ui::Window& window, const ui::Message& message, ui::ControlId field) {
    window.ShowMessage(message);
    window.Focus(field);
}

void CChangePassword::Apply(ui::Window& window) {
    // The texts of the four fields; wiped as soon as a message is due or the device has them.
    ui::SecretText<kPasswordUnits> current;
    ui::NewPasswordEntry e;
    current.Read(window, kCurrentEdit);
    e.Read(window, kNewFields);
    // Only exactly 1 counts as protected; this flag chooses the length check, the proof in Store
    // and the success text.
    const bool protectedDevice = s_.request.passwordSupported == 1;
    // Wipes both buffers before the message is shown, so no secret stays in memory while the user
    // reads the refusal.
    const auto refuse = [&](ui::StringId id, Icon icon, ui::ControlId field) {
        current.Wipe();
        e.Wipe();
        Refuse(window, s_.Text(id, icon), field);
    };

    // The current password is checked first: with a kShortestPassword of, say, 4, a 3-unit current
    // entry is refused before the new fields are looked at.
    if (protectedDevice && current.size() < ui::kShortestPassword) {
        return refuse(kStrPasswordTooShort, Icon::kInformation, kCurrentEdit);
    }
    // Check returns the first failing rule with its string and field, or nothing when every rule
    // passes.
    if (const auto refusal = e.Check(kNewFields)) {
        return refuse(refusal->text, Icon::kInformation, refusal->field);
    }

    // Store wipes current only on a protected device, and wipes e only after writing; wiping both
    // here covers the unprotected path and Store's early returns.
    const Stored stored = Store(current, e, protectedDevice);
    current.Wipe();
    e.Wipe();
    switch (stored) {
        case Stored::kOk:
            break;
        case Stored::kNoLibrary:
            return Refuse(window, s_.LibraryMissing(), kCurrentEdit);
        case Stored::kCurrentRefused:
            // A library code other than the plain password refusal gets its own message when
            // ShowLibraryError knows it. Otherwise the generic invalid-current text is shown.
            if (s_.request.errorCode != kErrPasswordRefused &&
                ShowLibraryError(s_, window, s_.request.errorCode, s_.request.mediaType)) {
                window.Focus(kCurrentEdit);
                return;
            }
            return refuse(kStrInvalidCurrent, Icon::kError, kCurrentEdit);
        case Stored::kWriteFailed:
            // One message says the change failed, whatever the library's code (a library without
            // the export has not written anything either).
            return refuse(kStrWritePasswordFailed, Icon::kError, kCurrentEdit);
    }
    // On a device without a password, the same write turns security on, so a different success
    // text is shown.
    window.ShowMessage(
        s_.Text(protectedDevice ? kStrPasswordChanged : kStrSecurityEnabled, Icon::kInformation));
    window.Close(ui::kResultOk);
}

CChangePassword::Stored CChangePassword::Store(ui::SecretText<ui::kPasswordUnits>& current,
                                               ui::NewPasswordEntry& e, bool protectedDevice) {
    QdaRequest& r = s_.request;
    // Lives until Store returns: an interrupt during the proof or the write prints kChangeNotice,
    // and the program ends only after both calls are done.
    const ui::DeferredInterrupts deferred(kChangeNotice, ui::AfterInterrupt::kEndProgram);
    if (protectedDevice) {
        // The current password must be proved; a library without the login cannot prove it.
        r.verifyCount = 0;
        s_.PutPassword(current.view());
        // An empty optional means the library lacks the export, which maps to kNoLibrary; a zero
        // result means the password was not accepted.
        const auto proved = s_.lib().SHA2Auth(r);
        // The password leaves the request right after the call, whether or not the proof
        // succeeded.
        s_.WipePassword();
        current.Wipe();
        if (!proved) {
            return Stored::kNoLibrary;
        }
        if (*proved == 0) {
            return Stored::kCurrentRefused;
        }
    }
    r.changeOp = QDA_CHANGE_STORE;
    s_.PutPassword(e.password.view());
    s_.PutHint(e.hint.view());
    const auto written = s_.lib().ChangePassWord(r);
    s_.WipePassword();
    e.Wipe();
    // A missing export and a zero result both count as kWriteFailed.
    return written && *written != 0 ? Stored::kOk : Stored::kWriteFailed;
}

}  // namespace kvx::keyport
