/*
 * Drives the keyport program. It runs the shared start-up with kPlan; then an empty command line
 * opens the main frame, and a single word runs one command. OnVolume and OnHubMode mark the
 * session as non-admin, or end the run quietly when volume access is denied and the configuration
 * does not allow it. Commands read the device's password state through the library into the shared
 * request record and then branch. LOGIN opens the frame or the first-password dialog, OPENSEC
 * opens the secure drive, and ENABLEOSG or DISABLEOSG rewrite a flag in hidden sector 0.
 */
#include "apps/keyport/keyport_app.h"

#include <array>

#include "apps/keyport/change_password.h"
#include "apps/keyport/keyport_strings.h"
#include "apps/keyport/library_error.h"
#include "apps/keyport/main_frame.h"
#include "frame/config.h"

namespace kvx::keyport {
namespace {

using ui::Icon;

constexpr std::size_t kSectorBytes = 512;

// Start-up plan: three short names, the library file, and the strings shown for a running sibling,
// a missing configuration file and an undetected device.
constexpr ui::StartUpPlan kPlan{u"LCK",    u"KEG.DLL",        {u"SET", u"PRT"}, kStrSiblingRunning,
                                kStrNoIni, kStrDeviceNotFound};

}  // namespace

CKEYPORTApp::CKEYPORTApp(Host& host, ui::View& view, ui::ModuleLoader& loader,
                         ui::ResourceStrings& strings)
    : ProgramApp(host, view, loader, strings, kPlan), session_(host, view, strings) {}

Outcome CKEYPORTApp::Run(std::u16string_view commandLine) {
    const Outcome started = StartUp(session_);
    if (started != Outcome::kDone) {
        return started;
    }
    // A non-empty tail is treated as a command; an unknown word returns kNoCommand without opening
    // the frame.
    if (!commandLine.empty()) {
        return Command(commandLine);
    }
    RunFrame();
    return Outcome::kDone;
}

Outcome CKEYPORTApp::OnVolume(const OsVersion& version, ui::VolumeAccess access) {
    Session& s = session_;
    s.hostSystem = ui::HostSystemCode(version);
    if (access == ui::VolumeAccess::kDenied) {
        // Denied access continues only when the vendor section's NONADMIN value (read up to 10
        // characters) is exactly YES, compared with case; otherwise the run ends without a
        // message.
        if (Config(host_, s.config).Read(kVendorSection, u"NONADMIN", 10) != u"YES") {
            return Outcome::kEndedSilently;
        }
        s.nonAdmin = true;
    }
    return Outcome::kDone;
}

Outcome CKEYPORTApp::OnHubMode() {
    session_.nonAdmin = true;
    return Outcome::kDone;
}

Outcome CKEYPORTApp::Command(std::u16string_view word) {
    // The comparison ignores case, so "enableosg" and "DisableOSG" both match.
    if (ui::EqualsIgnoringCase(word, u"ENABLEOSG") || ui::EqualsIgnoringCase(word, u"DISABLEOSG")) {
        SwitchOsg(ui::EqualsIgnoringCase(word, u"ENABLEOSG"));
        return Outcome::kDone;
    }
    const bool login = ui::EqualsIgnoringCase(word, u"LOGIN");
    if (!login && !ui::EqualsIgnoringCase(word, u"OPENSEC")) {
        return Outcome::kNoCommand;
    }
    // On failure a message has already been shown, so the command still ends with kDone.
    if (!ReadPasswordStatus()) {
        return Outcome::kDone;
    }
    const QdaRequest& r = session_.request;
    if (login) {
        // Any nonzero value means a password is set, so the frame opens; with 0, the
        // change-password dialog runs to set the first password.
        if (r.passwordSupported != 0) {
            RunFrame();
        } else {
            CChangePassword first(session_);
            view_.RunModal(first);
        }
    } else if (r.passwordSupported != 0 && r.deviceDisabled == 0) {
        view_.ShowMessage(session_.Text(kStrLoginFirst, Icon::kInformation));
    } else {
        OpenSecure();
    }
    return Outcome::kDone;
}

// The on-screen guide's auto-launch switch: bytes 4-7 of hidden sector 0 ("OSG" and 1 or 0);
// the other bytes of the sector are written back as read.
void CKEYPORTApp::SwitchOsg(bool enable) {
    Session& s = session_;
    QdaRequest& r = s.request;
    // A failed read returns before anything is written, so only bytes read from the device are
    // written back.
    std::array<std::uint8_t, kSectorBytes> sector{};
    r.sectorCount = 1;
    r.startSector = 0;
    r.writeFlag = 0;
    const auto read = s.lib().HiddenPartRdWr(r, sector.data());
    if (!read) {
        return;
    }
    // An empty optional (no export) ends silently; a zero result shows the library's error.
    if (*read == 0) {
        ShowLibraryError(s, view_, r.errorCode, r.mediaType);
        return;
    }
    sector[4] = 'O';
    sector[5] = 'S';
    sector[6] = 'G';
    sector[7] = enable ? 1 : 0;
    r.writeFlag = 1;
    const auto written = s.lib().HiddenPartRdWr(r, sector.data());
    if (!written || *written == 0) {
        // Without the export there is no library error to show, so only the failure text appears;
        // a zero result shows both messages.
        if (written) {
            ShowLibraryError(s, view_, r.errorCode, r.mediaType);
        }
        view_.ShowMessage(
            s.Text(enable ? kStrOsgEnableFailed : kStrOsgDisableFailed, Icon::kError));
        return;
    }
    view_.ShowMessage(s.Text(enable ? kStrOsgEnabled : kStrOsgDisabled, Icon::kInformation));
}

bool CKEYPORTApp::ReadPasswordStatus() {
    QdaRequest& r = session_.request;
    const auto status = session_.lib().GetPasswordStatus(r);
    if (!status) {
        // A library without the export is treated as a device with no password that is not open:
        // LOGIN goes to the first-password dialog and OPENSEC opens the drive.
        r.passwordSupported = 0;
        r.deviceDisabled = 0;
        return true;
    }
    if (*status == 0) {
        // The generic text appears only when ShowLibraryError had nothing to show.
        if (!ShowLibraryError(session_, view_, r.errorCode, r.mediaType)) {
            view_.ShowMessage(session_.Text(kStrNoPasswordStatus, Icon::kError));
        }
        return false;
    }
    return true;
}

void CKEYPORTApp::OpenSecure() {
    QdaRequest& r = session_.request;
    // Only a zero result stops here; a missing export still tries whatever letter is in the
    // request.
    if (const auto found = session_.lib().CheckSEC(r); found && *found == 0) {
        return;
    }
    if (r.secureLetters[0] != 0) {
        // The first secure letter, for example 'E', becomes "E:" for the shell; a zero letter
        // opens nothing.
        view_.ShellOpen(std::u16string(1, static_cast<char16_t>(r.secureLetters[0])) + u":");
    }
}

int CKEYPORTApp::RunFrame() {
    CMainFrame frame(session_);
    return view_.RunFrame(frame);
}

}  // namespace kvx::keyport
