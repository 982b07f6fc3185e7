/*
 * Defers console Ctrl-C, Ctrl-Break and close events while any DeferredInterrupts lives, by
 * installing a handler that records the event in a process-wide flag and reports it handled.
 * Nested instances share that state: only the outermost constructor resets the flag and stores the
 * notice, and only the outermost destructor removes the handler and, under kEndProgram, ends the
 * process with kExitInterrupted.
 */
#include <windows.h>

#include <algorithm>
#include <cstring>

#include "common/interrupts.h"

namespace kvx::ui {
namespace {

constexpr std::size_t kNoticeBytes = 512;

volatile LONG g_interrupts = 0;
char g_notice[kNoticeBytes] = {};
DWORD g_noticeLength = 0;
// Instances alive; only the outermost installs and removes the handler.
int g_depth = 0;
AfterInterrupt g_after = AfterInterrupt::kReport;

BOOL WINAPI OnConsoleEvent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
        return FALSE;
    }
    // InterlockedExchange returns the previous value, so only the first event writes the notice.
    if (InterlockedExchange(&g_interrupts, 1) == 0 && g_noticeLength != 0) {
        DWORD written = 0;
        WriteFile(GetStdHandle(STD_ERROR_HANDLE), g_notice, g_noticeLength, &written, nullptr);
    }
    return TRUE;
}

}  // namespace

DeferredInterrupts::DeferredInterrupts(const std::string& notice, AfterInterrupt after) {
    if (g_depth++ != 0) {
        return;
    }
    g_interrupts = 0;
    g_after = after;
    // Notices longer than 512 bytes are cut to 512.
    g_noticeLength = static_cast<DWORD>(std::min(notice.size(), kNoticeBytes));
    std::memcpy(g_notice, notice.data(), g_noticeLength);
    SetConsoleCtrlHandler(&OnConsoleEvent, TRUE);
}

DeferredInterrupts::~DeferredInterrupts() {
    if (--g_depth != 0) {
        return;
    }
    SetConsoleCtrlHandler(&OnConsoleEvent, FALSE);
    if (g_after == AfterInterrupt::kEndProgram && g_interrupts != 0) {
        ExitProcess(kExitInterrupted);
    }
}

bool DeferredInterrupts::Interrupted() const {
    return g_interrupts != 0;
}

}  // namespace kvx::ui
