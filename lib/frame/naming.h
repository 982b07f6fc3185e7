// Companion-file names derived from the host program's file name.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvx {

class Host;

// Last path component ('\' or '/' separated).
std::u16string_view FileNamePart(std::u16string_view path);

// Directory part including its trailing separator; empty when the path has none.
std::u16string_view DirectoryPart(std::u16string_view path);

// The program name less its last seven characters ("ABCDEFGHIJ.EXE" gives "ABCDEFG"); a name of
// fewer than seven characters is taken whole.
std::u16string NamingPrefix(std::u16string_view programPath);

// Host program directory + prefix + "KVX.INI".
std::u16string ConfigFilePath(Host& host);

// The administrator's configuration file a program at a native POSIX path falls back to
// (/etc/kvx/KVX.INI); none for a program on a drive.
std::vector<std::u16string> SystemConfigCandidates(std::u16string_view programPath);

// The environment variable that names the configuration file for every program.
inline constexpr char kConfigEnvironment[] = "KVX_CONFIG";

// Where a configuration comes from: a file, or a device's own CD, whose file is read into
// memory (path is then the file's place on the CD unit, "E:\ACMEKVX.INI").
struct ConfigSource {
    std::u16string path;
    std::optional<std::u16string> cdText;
    bool found = false;
};

// The configuration to read, the first found of: the file KVX_CONFIG names, `beside` (the file
// beside the program), the configuration file on each device's own CD (cd_config.h), the
// system candidates. Nothing found: `beside`, not found (whose absence the caller reports).
ConfigSource FindConfig(Host& host, std::u16string beside);

// prefix + "KVX.DLL Version 1.55.00", the library's banner value.
std::u16string BannerValue(Host& host);

inline constexpr char kLibraryVersion[] = "1.55.00";

}  // namespace kvx
