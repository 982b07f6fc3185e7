// The change-password dialog: changes password and hint, or sets the first password on a device
// that has none.
#pragma once

#include "apps/keyport/session.h"
#include "common/program_dialogs.h"
#include "common/secret_text.h"
#include "common/view.h"

namespace kvx::keyport {

class CChangePassword final : public ui::SessionDialog {
  public:
    explicit CChangePassword(Session& session) : SessionDialog(session), s_(session) {}
    const ui::DialogSpec& Spec() const override;
    void OnInit(ui::Window& window) override;
    void OnCommand(ui::Window& window, ui::ControlId id) override;

  private:
    // The OK button: checks the fields in order, proves the current password, writes the new
    // password and hint; the dialog stays open on any failure.
    void Apply(ui::Window& window);
    // What became of the proof and the store.
    enum class Stored { kOk, kNoLibrary, kCurrentRefused, kWriteFailed };
    // Proves the current password (on a device that has one) and stores the new password and
    // hint; an interrupt meanwhile waits for the end of both and then ends the program.
    Stored Store(ui::SecretText<ui::kPasswordUnits>& current, ui::NewPasswordEntry& e,
                 bool protectedDevice);
    // Shows why; the focus goes to `field`.
    void Refuse(ui::Window& window, const ui::Message& message, ui::ControlId field);

    Session& s_;
};

}  // namespace kvx::keyport
