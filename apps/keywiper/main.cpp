// Keywiper in a terminal: the reset application with its dialogs drawn as text and a live
// progress bar while the device is formatted. It finds the device through the host (KVX_SIM
// names an emulated machine) and loads the device library beside its own file, as on Windows.
// It takes no arguments but --version.
#include "apps/keywiper/KEYWIPER.h"
#include "apps/keywiper/keywiper_strings.h"
#include "apps/keywiper/progress_targets.h"
#include "common/console.h"
#include "common/device_lock.h"
#include "common/module_loader.h"
#include "common/terminal_view.h"
#include "common/version.h"
#include "host/host.h"

int main(int argc, char** argv) {
    using namespace kvx;
    if (ui::PrintVersionIfAsked("keywiper", argc, argv)) {
        return 0;
    }
    const auto console = ui::MakeStdioConsole();
    Host& host = ActiveHost();
    ui::ResourceStrings strings(keywiper::KeywiperStrings());
    ui::TerminalView view(*console, host, strings);
    ui::NativeModuleLoader loader(PlatformHost().ModuleFileName());
    // One program per device: held from the moment the device is known to the end of the run.
    ui::DeviceLock deviceLock;
    keywiper::CKEYWIPERApp app(host, view, loader, strings);
    app.session().claimDevice = [&deviceLock](ui::ProgramSession& s) {
        return ui::ClaimDeviceOrSay(deviceLock, s.host, s.request.driveLetter, "keywiper");
    };
    // While the device is formatted, each progress report gives the view one pass: it draws the
    // moved bar and takes the keys typed meanwhile, which reach nothing else.
    app.session().pump = keywiper::EventPassPump(view);
    const int code = keywiper::ExitCode(app.Run());
    view.NotePrivilege();
    return code;
}
