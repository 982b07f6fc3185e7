// The configuration file kvx hands the library: the library looks for the file KVX_CONFIG names,
// prefix + "KVX.INI" beside the running program, the device's own CD, then the system's
// configuration folder; kvx may name another file (--config). This host passes everything on and
// answers for the library's first two places with that file, so that --config wins.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "host/forwarding_host.h"

namespace kvx::cli {

class ConfigRedirectHost final : public ForwardingHost {
  public:
    ConfigRedirectHost(Host& inner, std::u16string file);

    OpenResult Open(std::u16string_view name, std::uint32_t access, std::uint32_t share,
                    Disposition disposition) override;
    bool FileExists(std::u16string_view path) override;
    std::u16string ReadProfileString(std::u16string_view section, std::u16string_view key,
                                     std::u16string_view defaultValue, std::u16string_view path,
                                     std::size_t maxChars) override;

  private:
    std::u16string_view Mapped(std::u16string_view path) const;

    std::u16string libraryPath_;
    std::u16string environmentPath_;  // KVX_CONFIG's file, when set
    std::u16string file_;
};

// The file named by --config, made absolute (a Failure when it cannot be read); none when not
// given, and the library finds its own.
std::optional<std::u16string> ChooseConfigFile(const std::optional<std::string>& asked);

}  // namespace kvx::cli
