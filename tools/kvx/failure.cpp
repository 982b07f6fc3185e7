/*
 * Builds the Failure that a failed export throws. The catalogue included from error_catalogue.inc
 * gives each code a name and a description, and DescribeLibraryError looks one up.
 * Failure::Library pairs that entry with the user's words from ErrorWords. Detail formats the
 * --verbose line from the export and the entry.
 */
#include "tools/kvx/failure.h"

#include <algorithm>
#include <iterator>

#include "frame/errors.h"
#include "tools/kvx/error_words.h"

namespace kvx::cli {
namespace {

constexpr LibraryErrorInfo kCatalogue[] = {
#include "error_catalogue.inc"
};

}  // namespace

LibraryErrorInfo DescribeLibraryError(std::uint8_t code) {
    const auto* found = std::find_if(std::begin(kCatalogue), std::end(kCatalogue),
                                     [code](const LibraryErrorInfo& e) { return e.code == code; });
    // An unknown code keeps its number but gets empty name and text, which makes Detail leave out
    // the bracketed part.
    return found != std::end(kCatalogue) ? *found : LibraryErrorInfo{code, "", ""};
}

Failure Failure::Library(const char* exportName, std::uint8_t code) {
    const LibraryErrorInfo info = DescribeLibraryError(code);
    // Only kErrPasswordRefused maps to exit 3; every other library code exits with 1.
    Failure failure(code == kErrPasswordRefused ? kExitWrongPassword : kExitLibraryError,
                    ErrorWords(code));
    failure.library_ = info;
    failure.exportName_ = exportName;
    return failure;
}

std::string Failure::Detail() const {
    if (!library_) {
        return {};
    }
    std::string detail = exportName_ + ": error " + std::to_string(library_->code);
    // Example: code 26 with no catalogue name gives just "QDAUpdateCDPart: error 26".
    if (*library_->name != '\0') {
        detail += std::string(" (") + library_->name + "): " + library_->text;
    }
    return detail;
}

}  // namespace kvx::cli
