/*
 * Dialog behaviour shared by both programs around a ProgramSession. SessionDialog closes with
 * kResultOk when the session says the device's removal ends it; OkDialog closes on its OK control
 * and hands other commands to SessionDialog; AboutBox fills caption, icon, version, notice and
 * button from session strings. For a new password, NewPasswordDialog lays out the controls,
 * InitNewPasswordFields labels and limits them, and NewPasswordEntry reads the three edits, checks
 * them and wipes them.
 */
#include "common/program_dialogs.h"
#include "common/code_page.h"

namespace kvx::ui {

void SessionDialog::OnDeviceRemoved(Window& window) {
    if (session_.ClosesOnRemoval()) {
        window.Close(kResultOk);
    }
}

void OkDialog::OnCommand(Window& window, ControlId id) {
    if (id == ok_) {
        window.Close(kResultOk);
        return;
    }
    // Every control other than OK falls through to the shared handling.
    SessionDialog::OnCommand(window, id);
}

AboutBox::AboutBox(const ProgramSession& session, const AboutSpec& about)
    : OkDialog(session, about.okControl),
      about_(about),
      spec_{about.templateId,
            {{about.versionControl, ControlKind::kStatic},
             {about.noticeControl, ControlKind::kStatic},
             {about.okControl, ControlKind::kDefaultButton}}} {}

void AboutBox::OnInit(Window& window) {
    const std::u16string caption = session().String(about_.caption);
    window.SetTitle(caption);
    window.SetIcon(about_.iconId);
    window.SetText(about_.versionControl,
                   FormatStrings(about_.versionFormat, {caption, about_.version}));
    window.SetText(about_.noticeControl, session().String(about_.notice));
    window.SetText(about_.okControl, session().String(about_.ok));
}

DialogSpec NewPasswordDialog(int templateId, std::initializer_list<ControlSpec> before,
                             const NewPasswordFields& fields,
                             std::initializer_list<ControlSpec> after) {
    DialogSpec spec{templateId, before};
    // Six controls, always in this order, between the caller's `before` and `after` controls; only
    // the hint edit shows its text.
    spec.controls.insert(spec.controls.end(), {{fields.password.label, ControlKind::kStatic},
                                               {fields.password.edit, ControlKind::kPasswordEdit},
                                               {fields.confirm.label, ControlKind::kStatic},
                                               {fields.confirm.edit, ControlKind::kPasswordEdit},
                                               {fields.hint.label, ControlKind::kStatic},
                                               {fields.hint.edit, ControlKind::kEdit}});
    spec.controls.insert(spec.controls.end(), after);
    return spec;
}

void InitNewPasswordFields(Window& window, const ProgramSession& session,
                           const NewPasswordFields& fields) {
    for (const LabelledEdit& f : {fields.password, fields.confirm, fields.hint}) {
        window.SetText(f.label, session.String(f.text));
    }
    // The confirm edit gets the same limit as the password, so a longer password can never be
    // confirmed in full.
    window.SetTextLimit(fields.password.edit, kPasswordChars);
    window.SetTextLimit(fields.confirm.edit, kPasswordChars);
    window.SetTextLimit(fields.hint.edit, kHintChars);
}

void NewPasswordEntry::Read(Window& window, const NewPasswordFields& fields) {
    password.Read(window, fields.password.edit);
    confirm.Read(window, fields.confirm.edit);
    hint.Read(window, fields.hint.edit);
}

void NewPasswordEntry::Wipe() {
    password.Wipe();
    confirm.Wipe();
    hint.Wipe();
}

// The checks run in order and the first failure names both the message and the edit to return to:
// lengths first, then password against confirm, then the hint, then the code page. A long enough
// pair that differs refuses with mismatch on the confirm edit.
std::optional<Refusal> NewPasswordEntry::Check(const NewPasswordFields& fields) const {
    if (password.size() < kShortestPassword) {
        return Refusal{fields.tooShort, fields.password.edit};
    }
    if (confirm.size() < kShortestPassword) {
        return Refusal{fields.tooShort, fields.confirm.edit};
    }
    if (password.view() != confirm.view()) {
        return Refusal{fields.mismatch, fields.confirm.edit};
    }
    if (hint.size() < kShortestHint) {
        return Refusal{fields.hintTooShort, fields.hint.edit};
    }
    // A zero message id skips the code-page test; the confirm text needs none, being equal to the
    // password by now.
    if (fields.notInCodePage != 0) {
        Host& host = ActiveHost();
        if (!FitsCodePage(host, password.view())) {
            return Refusal{fields.notInCodePage, fields.password.edit};
        }
        if (!FitsCodePage(host, hint.view())) {
            return Refusal{fields.notInCodePage, fields.hint.edit};
        }
    }
    return std::nullopt;
}

}  // namespace kvx::ui
