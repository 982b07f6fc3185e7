/*
 * Reads configuration values either from the text of a device's CD file held in memory or from the
 * file at path_ through the host's profile reader. The one-argument constructor runs the
 * FindConfig search, starting from the file beside the program.
 */
#include "frame/config.h"

#include <string>

#include "frame/naming.h"
#include "frame/request_text.h"
#include "host/host.h"
#include "host/profile_ini.h"

namespace kvx {

Config::Config(Host& host) : Config(host, FindConfig(host, ConfigFilePath(host))) {}

Config::Config(Host& host, std::u16string path) : host_(host), path_(std::move(path)) {}

Config::Config(Host& host, ConfigSource source)
    : host_(host), path_(std::move(source.path)), cdText_(std::move(source.cdText)) {}

bool Config::Exists() const {
    // Text from a CD was already read into memory, so it counts as present without opening
    // anything.
    if (cdText_) {
        return true;
    }
    const OpenResult file = host_.Open(path_, kAccessRead, kShareRead | kShareWrite);
    if (file.handle == kInvalidHandle) {
        return false;
    }
    host_.Close(file.handle);
    return true;
}

std::u16string Config::Read(std::u16string_view section, std::u16string_view key,
                            std::size_t maxChars, std::u16string_view defaultValue) const {
    if (cdText_) {
        return profile::ReadText(section, key, defaultValue, *cdText_, maxChars);
    }
    return host_.ReadProfileString(section, key, defaultValue, path_, maxChars);
}

std::u16string Config::ReadIndexed(std::u16string_view section, std::u16string_view key,
                                   unsigned index, std::size_t maxChars) const {
    std::u16string name(key);
    // The decimal index is appended to the key, so key VENDORSTR with index 2 reads VENDORSTR2,
    // with an empty default.
    name += Latin1ToUtf16(std::to_string(index));
    return Read(section, name, maxChars);
}

}  // namespace kvx
