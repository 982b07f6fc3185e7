/*
 * Translates between drive-letter paths and files below a host folder. ParseDrivePath turns
 * "X:\A\B" into an upper-case letter and a list of names, with "." and ".." resolved. FileInFolder
 * walks those names down from a folder and matches each to an existing entry regardless of letter
 * case through EntryIn. DrivePathOf goes the other way: it resolves both a host file and the
 * folder, then spells the file's place inside the folder as "X:\..." with backslashes.
 */
#include "sim/host/cd_folder.h"

#include <system_error>

#include "host/text.h"

namespace kvx::sim {
namespace {

constexpr std::string_view kCdFolderName = "cd";
constexpr std::u16string_view kSeparators = u"\\/";

bool IsLetter(char16_t c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

// The entry of `folder` named `name` in any letter case, or `folder / name` when there is none.
std::filesystem::path EntryIn(const std::filesystem::path& folder, const std::u16string& name) {
    // Both sides are compared through UpperAscii; when several entries differ only in case, the
    // first one the iteration yields wins.
    const std::u16string wanted = UpperAscii(name);
    std::error_code ec;
    // A folder that cannot be read, or an error partway through, ends the search and falls back to
    // folder / name.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        if (UpperAscii(it->path().filename().u16string()) == wanted) {
            return it->path();
        }
    }
    return folder / name;
}

}  // namespace

std::filesystem::path CdFolder(const std::filesystem::path& machineDir) {
    return machineDir / kCdFolderName;
}

// Example: u"c:/a/./b/../c" gives letter u'C' and parts {"a", "c"}: "." is skipped and ".." drops
// "b". Doubled separators produce empty parts, which are skipped too.
std::optional<DrivePath> ParseDrivePath(std::u16string_view path) {
    if (path.size() < 3 || !IsLetter(path[0]) || path[1] != u':' ||
        kSeparators.find(path[2]) == std::u16string_view::npos) {
        return std::nullopt;
    }
    DrivePath result;
    result.letter = UpperAscii(path.substr(0, 1))[0];
    std::u16string_view rest = path.substr(3);
    while (!rest.empty()) {
        const std::size_t cut = rest.find_first_of(kSeparators);
        const std::u16string_view part = rest.substr(0, cut);
        rest = cut == std::u16string_view::npos ? std::u16string_view() : rest.substr(cut + 1);
        // "." and ".." resolve as the system resolves them; ".." at the root stays there, so no
        // path on the drive leaves its folder.
        if (part.empty() || part == u".") {
            continue;
        }
        if (part == u"..") {
            if (!result.parts.empty()) {
                result.parts.pop_back();
            }
            continue;
        }
        result.parts.emplace_back(part);
    }
    return result;
}

std::filesystem::path FileInFolder(const std::filesystem::path& folder,
                                   const std::vector<std::u16string>& parts) {
    // Once a name has no match, the deeper names are looked up in a folder that does not exist, so
    // they are kept as given.
    std::filesystem::path file = folder;
    for (const auto& part : parts) {
        file = EntryIn(file, part);
    }
    return file;
}

std::optional<std::u16string> DrivePathOf(const std::filesystem::path& folder, char letter,
                                          const std::u16string& real) {
    if (real.empty()) {
        return std::nullopt;
    }
    std::error_code folderError;
    std::error_code fileError;
    const std::filesystem::path base = std::filesystem::weakly_canonical(folder, folderError);
    const std::filesystem::path file =
        std::filesystem::weakly_canonical(std::filesystem::path(real), fileError);
    if (folderError || fileError) {
        return std::nullopt;
    }
    // Empty when the two paths share no root; a leading ".." means the file lies outside the
    // folder.
    const std::filesystem::path relative = file.lexically_relative(base);
    if (relative.empty() || *relative.begin() == "..") {
        return std::nullopt;
    }
    // Appended piece by piece: GCC 12 at -O3 takes a concatenation of temporaries here for
    // an overlapping copy (-Wrestrict).
    std::u16string name{static_cast<char16_t>(letter), u':'};
    // Example: folder /m/cd, file /m/cd/tools/SETUP.EXE and letter 'E' give u"E:\tools\SETUP.EXE".
    for (const auto& part : relative) {
        name.push_back(u'\\');
        name.append(part.u16string());
    }
    return name;
}

}  // namespace kvx::sim
