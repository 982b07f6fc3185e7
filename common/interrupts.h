// Device work that must not stop half-way: while a DeferredInterrupts lives, an interrupt (Ctrl-C,
// a terminal hang-up, a polite kill; on Windows the console's Ctrl-C, Ctrl-Break and close) does
// not end the program. The first one prints the notice once on stderr; the program finishes
// its work, and then either asks Interrupted() and ends as an interrupted program does, or has
// the interrupt take its ordinary course when the outermost instance goes. Instances nest: only
// the outermost one acts.
#pragma once

#include <string>

namespace kvx::ui {

// The exit code of a program that ended because it was interrupted (128 + SIGINT).
inline constexpr int kExitInterrupted = 130;

// What happens to an interrupt once the work is done.
enum class AfterInterrupt {
    kReport,      // nothing: the program asks Interrupted() and ends itself
    kEndProgram,  // the interrupt ends the program as it would have (exit code 130 on Windows)
};

class DeferredInterrupts {
  public:
    // `notice` is printed as it is, newline included.
    explicit DeferredInterrupts(const std::string& notice,
                                AfterInterrupt after = AfterInterrupt::kReport);
    // Interrupts end the program again (and one that came does, with kEndProgram).
    ~DeferredInterrupts();
    DeferredInterrupts(const DeferredInterrupts&) = delete;
    DeferredInterrupts& operator=(const DeferredInterrupts&) = delete;

    // Whether an interrupt came while this lived.
    bool Interrupted() const;
};

}  // namespace kvx::ui
