// The configuration file on a device's own CD: the file in the ISO 9660 root whose name ends in
// "KVX.INI" (its prefix is the device's). The CD-ROM units are read with READ(10) through the
// host's pass-through, the way the library reaches the device, so an emulated device and a real
// one are read alike.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "host/host.h"
#include "host/iso9660.h"

namespace kvx {

inline constexpr char kConfigSuffix[] = "KVX.INI";
// A configuration file is a few kilobytes; anything far larger is not one.
inline constexpr std::uint32_t kMaxCdConfigBytes = 256 * 1024;

struct CdConfigFile {
    char16_t letter = 0;  // the CD unit's drive letter
    std::string name;     // "ACMEKVX.INI"
    std::string bytes;    // the file's content
};

// A block reader over the CD unit open at `drive`: READ(10) of 2048-byte blocks, at most
// kCdReadBlocks a command; a command that moves fewer bytes than asked fails.
iso9660::BlockReader CdUnitReader(Host& host, HostHandle drive);
inline constexpr std::uint32_t kCdReadBlocks = 16;

// The configuration file in the root of the CD that `read` reads; nullopt when there is no ISO
// 9660 volume or no such file (several: the first in the directory's order).
std::optional<CdConfigFile> CdConfigIn(const iso9660::BlockReader& read);

// The first CD-ROM unit, in drive-letter order, whose CD carries a configuration file.
std::optional<CdConfigFile> FindCdConfig(Host& host);

}  // namespace kvx
