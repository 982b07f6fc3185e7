/*
 * Starts the keywiper program and opens its dialog only for a device that is password-protected
 * and locked. StartUp runs the shared start-up with kPlan, then reads the password status through
 * the library. It refuses a library without the status export, a failed status read, a device with
 * no password and a device that is already open, each with its own message. Denied volume access
 * and hub mode show the no-rights message and refuse; a failed access ends silently.
 */
#include "apps/keywiper/KEYWIPER.h"

#include "apps/keywiper/keywiper_strings.h"
#include "apps/keywiper/main_dialog.h"

namespace kvx::keywiper {
namespace {

using ui::Icon;

constexpr ui::StartUpPlan kPlan{u"PRT",    u"WEG.DLL",        {u"SET", u"LCK"}, kStrSiblingRunning,
                                kStrNoIni, kStrDeviceNotFound};

}  // namespace

CKEYWIPERApp::CKEYWIPERApp(Host& host, ui::View& view, ui::ModuleLoader& loader,
                           ui::ResourceStrings& strings)
    : ProgramApp(host, view, loader, strings, kPlan), session_(host, view, strings) {}

Outcome CKEYWIPERApp::Run() {
    const Outcome started = StartUp();
    if (started != Outcome::kDone) {
        return started;
    }
    CKEYWIPERDlg dialog(session_);
    view_.RunModal(dialog);
    return Outcome::kDone;
}

Outcome CKEYWIPERApp::OnVolume(const OsVersion& version, ui::VolumeAccess access) {
    (void)version;
    switch (access) {
        case ui::VolumeAccess::kNotTried:
        case ui::VolumeAccess::kOpened:
            return Outcome::kDone;
        case ui::VolumeAccess::kDenied:
            view_.ShowMessage(session_.Text(kStrNoRights, Icon::kError));
            return Outcome::kRefused;
        case ui::VolumeAccess::kFailed:
            break;
    }
    // Reached only for kFailed: the run ends without a message.
    return Outcome::kEndedSilently;
}

// A library that reaches the device through the hub only means no administrator.
Outcome CKEYWIPERApp::OnHubMode() {
    view_.ShowMessage(session_.Text(kStrNoRights, Icon::kError));
    return Outcome::kRefused;
}

Outcome CKEYWIPERApp::StartUp() {
    Session& s = session_;
    if (const Outcome started = ProgramApp::StartUp(s); started != Outcome::kDone) {
        return started;
    }
    // 10-11. Only a password-protected device that is locked can be reset.
    const auto status = s.lib().GetPasswordStatus(s.request);
    // A library without the status export is taken as a device with no password.
    if (!status) {
        view_.ShowMessage(s.Text(kStrPublicDevice, Icon::kError));
        return Outcome::kRefused;
    }
    if (*status == 0) {
        view_.ShowMessage(s.Text(kStrNoPasswordStatus, Icon::kError));
        // A zero status is a failure rather than a refusal, and ends with its own outcome.
        return Outcome::kFailed;
    }
    if (s.request.passwordSupported == 0) {
        view_.ShowMessage(s.Text(kStrPublicDevice, Icon::kError));
        return Outcome::kRefused;
    }
    // A nonzero deviceDisabled means the device is already open, and this program does not reset
    // an open device.
    if (s.request.deviceDisabled != 0) {
        view_.ShowMessage(s.Text(kStrAlreadyOpen, Icon::kError));
        return Outcome::kRefused;
    }
    return Outcome::kDone;
}

}  // namespace kvx::keywiper
