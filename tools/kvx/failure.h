// What ends a kvx command early: an exit code, a message for stderr and, for a library error,
// the export and the code it left in the request record.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "tools/kvx/exit_codes.h"

namespace kvx::cli {

struct LibraryErrorInfo {
    std::uint8_t code = 0;
    const char* name = "";  // the catalogue's name, "kErrPasswordRefused"
    const char* text = "";  // the catalogue's description
};

// The catalogue's entry for a code; name and text stay empty for a code it does not know.
LibraryErrorInfo DescribeLibraryError(std::uint8_t code);

class Failure : public std::runtime_error {
  public:
    Failure(ExitCode exitCode, const std::string& message)
        : std::runtime_error(message), exitCode_(exitCode) {}

    // A failed export: exit 3 for a refused password, else 1; the message says what failed in
    // the user's words; the export, the code and the catalogue's entry stay beside it.
    static Failure Library(const char* exportName, std::uint8_t code);

    // The same failure with another message (export and code kept).
    Failure Reworded(const std::string& message) const {
        Failure reworded(exitCode_, message);
        reworded.library_ = library_;
        reworded.exportName_ = exportName_;
        return reworded;
    }

    // For a library error: "QDAUpdateCDPart: error 26 (kErrMediumNotWritten): <catalogue text>";
    // empty otherwise.
    std::string Detail() const;

    // The same failure with more words at the end of its message.
    Failure Extended(const std::string& more) const { return Reworded(what() + more); }

    ExitCode exitCode() const { return exitCode_; }
    const std::optional<LibraryErrorInfo>& library() const { return library_; }
    const std::string& exportName() const { return exportName_; }

  private:
    ExitCode exitCode_;
    std::optional<LibraryErrorInfo> library_;
    std::string exportName_;
};

}  // namespace kvx::cli
