// Whether a configuration file can serve the library at all: a file (not a folder) that can be
// read, is not empty, is text with a [VENDOR] section, and names at least one device model by
// its USB ids.
#pragma once

#include <filesystem>
#include <string>

namespace kvx::cli {

// What is wrong with the file, in words that name it ("... is empty"); empty when nothing is.
std::string ConfigProblem(const std::filesystem::path& file);

}  // namespace kvx::cli
