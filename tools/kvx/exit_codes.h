// The exit codes of kvx, for scripts.
#pragma once

#include "common/interrupts.h"

namespace kvx::cli {

enum ExitCode : int {
    kExitOk = 0,
    kExitLibraryError = 1,   // an export failed; what failed is on stderr
    kExitUsage = 2,          // a wrong command line or input, or a refused confirmation
    kExitWrongPassword = 3,  // the device refused the password, or refuses every password
    kExitNoDevice = 4,       // no device found, or none at the letter asked for
    kExitBusy = 5,           // another program works on the device
    kExitInterrupted = ui::kExitInterrupted,  // interrupted; the device work was finished first
};

}  // namespace kvx::cli
