// `--version` of the programs: the program's name and the project's version from the build.
#pragma once

#include <cstdio>
#include <string_view>

namespace kvx::ui {

inline constexpr char kProjectVersion[] = KVX_VERSION;

// True, after printing "<program> <version>" on stdout, when the only argument is --version.
inline bool PrintVersionIfAsked(std::string_view program, int argc, char** argv) {
    if (argc != 2 || std::string_view(argv[1]) != "--version") {
        return false;
    }
    std::printf("%.*s %s\n", static_cast<int>(program.size()), program.data(), kProjectVersion);
    return true;
}

}  // namespace kvx::ui
