/*
 * Wraps a Host so that the library's look-ups of its configuration file reach the file chosen with
 * --config. The constructor records the library's default path and the KVX_CONFIG path. Open,
 * FileExists and ReadProfileString replace either of those paths with file_, and every other call
 * passes through ForwardingHost unchanged. ChooseConfigFile validates the --config value before
 * the wrapper is built.
 */
#include "tools/kvx/config_host.h"

#include "frame/naming.h"
#include "host/environment.h"
#include "host/text.h"
#include "tools/kvx/config_check.h"
#include "tools/kvx/failure.h"

namespace kvx::cli {

ConfigRedirectHost::ConfigRedirectHost(Host& inner, std::u16string file)
    : ForwardingHost(inner),
      libraryPath_(ConfigFilePath(inner)),
      environmentPath_(EnvironmentText(kConfigEnvironment).value_or(u"")),
      file_(std::move(file)) {}

std::u16string_view ConfigRedirectHost::Mapped(std::u16string_view path) const {
    // Paths are compared exactly; the empty-path test stops an empty path from matching an unset
    // environment path.
    const bool library = path == libraryPath_ || (!path.empty() && path == environmentPath_);
    return library ? std::u16string_view(file_) : path;
}

OpenResult ConfigRedirectHost::Open(std::u16string_view name, std::uint32_t access,
                                    std::uint32_t share, Disposition disposition) {
    return ForwardingHost::Open(Mapped(name), access, share, disposition);
}

bool ConfigRedirectHost::FileExists(std::u16string_view path) {
    return ForwardingHost::FileExists(Mapped(path));
}

std::u16string ConfigRedirectHost::ReadProfileString(std::u16string_view section,
                                                     std::u16string_view key,
                                                     std::u16string_view defaultValue,
                                                     std::u16string_view path,
                                                     std::size_t maxChars) {
    return ForwardingHost::ReadProfileString(section, key, defaultValue, Mapped(path), maxChars);
}

std::optional<std::u16string> ChooseConfigFile(const std::optional<std::string>& asked) {
    if (!asked) {
        return std::nullopt;
    }
    const std::filesystem::path file(FromUtf8(*asked));
    // A problem found by ConfigProblem becomes a usage failure carrying its message.
    if (const std::string problem = ConfigProblem(file); !problem.empty()) {
        throw Failure(kExitUsage, problem);
    }
    // Made absolute so the redirected path does not depend on the working directory at the time
    // the library opens it.
    return std::filesystem::absolute(file).u16string();
}

}  // namespace kvx::cli
