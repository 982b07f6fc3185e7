// A library error in the user's words: what failed and, where it helps, what to do. The
// catalogue's name and the export stay for JSON and the --verbose line.
#pragma once

#include <cstdint>
#include <string>

namespace kvx::cli {

std::string ErrorWords(std::uint8_t code);

// "wrong password, 4 tries left" (the count the device reports after a refusal).
std::string WrongPasswordWords(unsigned triesLeft);

// What kvx says when the device's verify count is 0.
inline constexpr char kLockedOutWords[] =
    "the device now refuses every password; only `kvx reset` (which erases the secure "
    "partition) opens it again";

}  // namespace kvx::cli
