/*
 * Checks whether stdin and stderr are terminals, reads stdin one byte at a time, and turns off
 * echo for as long as a ScopedNoEcho lives, restoring the settings saved when it was made.
 */
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "tools/kvx/terminal.h"

namespace kvx::cli {
namespace {

// The settings the destructor restores; one copy is shared by every ScopedNoEcho.
termios g_saved{};

}  // namespace

bool InputIsTerminal() {
    return isatty(STDIN_FILENO) != 0;
}

bool ErrorIsTerminal() {
    return isatty(STDERR_FILENO) != 0;
}

int ReadInputByte() {
    unsigned char c = 0;
    for (;;) {
        const ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n == 1) {
            return c;
        }
        // A signal cut the read short, so it is retried rather than taken as the end of input.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // End of file (0) or any other read error.
        return kInputEnded;
    }
}

ScopedNoEcho::ScopedNoEcho() {
    if (InputIsTerminal() && tcgetattr(STDIN_FILENO, &g_saved) == 0) {
        termios quiet = g_saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // active_ stays false when the change fails, so the destructor restores nothing.
        active_ = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    }
}

ScopedNoEcho::~ScopedNoEcho() {
    if (active_) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_saved);
    }
}

void PrepareConsole() {}

}  // namespace kvx::cli
