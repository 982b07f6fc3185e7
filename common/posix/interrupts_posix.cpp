#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "common/interrupts.h"

namespace kvx::ui {
namespace {

constexpr int kDeferred[] = {SIGINT, SIGTERM, SIGHUP};
constexpr std::size_t kNoticeBytes = 512;

// What the handler may touch: the signal that came and a fixed text, nothing that allocates.
volatile sig_atomic_t g_signal = 0;
char g_notice[kNoticeBytes] = {};
std::size_t g_noticeLength = 0;
struct sigaction g_saved[std::size(kDeferred)] = {};
// Instances alive; only the outermost installs and restores the handlers.
int g_depth = 0;
AfterInterrupt g_after = AfterInterrupt::kReport;

void OnInterrupt(int signal) {
    if (g_signal == 0 && g_noticeLength != 0) {
        const ssize_t ignored = write(STDERR_FILENO, g_notice, g_noticeLength);
        static_cast<void>(ignored);
    }
    g_signal = signal;
}

}  // namespace

DeferredInterrupts::DeferredInterrupts(const std::string& notice, AfterInterrupt after) {
    if (g_depth++ != 0) {
        return;
    }
    g_signal = 0;
    g_after = after;
    g_noticeLength = std::min(notice.size(), kNoticeBytes);
    std::memcpy(g_notice, notice.data(), g_noticeLength);
    struct sigaction action = {};
    action.sa_handler = &OnInterrupt;
    sigemptyset(&action.sa_mask);
    // Reads and writes of the device go on where they were.
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(kDeferred); ++i) {
        sigaction(kDeferred[i], &action, &g_saved[i]);
    }
}

DeferredInterrupts::~DeferredInterrupts() {
    if (--g_depth != 0) {
        return;
    }
    for (std::size_t i = 0; i < std::size(kDeferred); ++i) {
        sigaction(kDeferred[i], &g_saved[i], nullptr);
    }
    if (g_after == AfterInterrupt::kEndProgram && g_signal != 0) {
        // The program's own handling of the signal (a terminal restored, say), now.
        raise(g_signal);
    }
}

bool DeferredInterrupts::Interrupted() const {
    return g_signal != 0;
}

}  // namespace kvx::ui
