/*
 * Derives companion-file names from the host program's module path and picks the configuration
 * source. FindConfig tries sources in a fixed order: the environment variable, the file beside the
 * program, a configuration file on a CD unit, then the system candidates. The first hit wins. Only
 * the CD case carries decoded text in place of a path to read.
 */
#include "frame/naming.h"

#include "frame/request_text.h"
#include "host/cd_config.h"
#include "host/environment.h"
#include "host/host.h"
#include "host/profile_ini.h"
#include "host/text.h"

namespace kvx {

std::u16string_view FileNamePart(std::u16string_view path) {
    // Either separator counts, so "C:\A/B.EXE" splits at the '/' and gives "B.EXE".
    const std::size_t slash = path.find_last_of(u"\\/");
    return slash == std::u16string_view::npos ? path : path.substr(slash + 1);
}

std::u16string_view DirectoryPart(std::u16string_view path) {
    const std::size_t slash = path.find_last_of(u"\\/");
    // The kept part ends with its separator, so a prefix and file name can be appended directly.
    return slash == std::u16string_view::npos ? std::u16string_view{} : path.substr(0, slash + 1);
}

std::u16string NamingPrefix(std::u16string_view programPath) {
    const std::u16string_view name = FileNamePart(programPath);
    // "ACMELCK.EXE" (11 characters) less 7 gives "ACME"; "A.EXE" (5 characters) is kept whole, so
    // the prefix is then "A.EXE".
    constexpr std::size_t kSuffixLength = 7;  // e.g. "LCK.EXE"
    return std::u16string(
        name.size() < kSuffixLength ? name : name.substr(0, name.size() - kSuffixLength));
}

std::u16string ConfigFilePath(Host& host) {
    const std::u16string program = host.ModuleFileName();
    return std::u16string(DirectoryPart(program)) + NamingPrefix(program) + u"KVX.INI";
}

std::vector<std::u16string> SystemConfigCandidates(std::u16string_view programPath) {
    // Only a native POSIX path starting with '/' gets a candidate; a drive-letter path such as
    // "C:\..." gets none.
    if (!programPath.starts_with(u'/')) {
        return {};
    }
    return {u"/etc/kvx/KVX.INI"};
}

ConfigSource FindConfig(Host& host, std::u16string beside) {
    // The named file wins even when it is missing; found is then false and no other source is
    // tried.
    if (auto named = EnvironmentText(kConfigEnvironment)) {
        // Named on purpose: it is the one, found or not.
        const bool exists = host.FileExists(*named);
        return {std::move(*named), std::nullopt, exists};
    }
    if (host.FileExists(beside)) {
        return {std::move(beside), std::nullopt, true};
    }
    if (const auto cd = FindCdConfig(host)) {
        // The CD case's path is the unit letter, ":\" and the file name, e.g. "E:\" + name.
        std::u16string path{cd->letter, u':', u'\\'};
        path += FromUtf8(cd->name);
        return {std::move(path), profile::DecodeFileText(cd->bytes), true};
    }
    for (std::u16string& candidate : SystemConfigCandidates(host.ModuleFileName())) {
        if (host.FileExists(candidate)) {
            return {std::move(candidate), std::nullopt, true};
        }
    }
    // When nothing is found, the file beside the program is reported with found false.
    return {std::move(beside), std::nullopt, false};
}

std::u16string BannerValue(Host& host) {
    return NamingPrefix(host.ModuleFileName()) + u"KVX.DLL Version " +
           Latin1ToUtf16(kLibraryVersion);
}

}  // namespace kvx
