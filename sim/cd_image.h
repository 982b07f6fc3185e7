// The emulated device's CD as a real one holds it: an ISO 9660 image of the files in the
// machine's "cd" folder. Names are kept as they are, upper-cased (ISO 9660 level 2: letters,
// digits, '_' and one '.', at most 30 characters), each with the version suffix ";1"; a folder
// with subfolders or other names is refused, so that nothing is left out silently.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kvx::sim {

// The image's bytes (whole 2048-byte blocks); nullopt with the reason in `error`.
std::optional<std::vector<std::uint8_t>> MakeIsoImage(const std::filesystem::path& folder,
                                                      std::string* error);

}  // namespace kvx::sim
