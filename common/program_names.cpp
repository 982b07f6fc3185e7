/*
 * Derives the program's path parts, prefix and drive letter from the path the host reports, then
 * builds companion file names, instance markers and the raw volume name from them. It also finds a
 * companion file beside a native program by scanning its folder without regard to case, checks
 * whether a file opens through the host, and maps an OS version to the applications' host-system
 * code. Every ProgramNames method other than From reads the fields that From fills, so From must
 * run first.
 */
#include "common/program_names.h"

#include <filesystem>
#include <system_error>

#include "frame/naming.h"
#include "frame/os_type.h"
#include "host/text.h"

namespace kvx::ui {

ProgramNames ProgramNames::From(std::u16string_view programPath) {
    ProgramNames n;
    // Names compare in upper case as on Windows; a native folder keeps its case, for the file
    // system tells case apart.
    n.path = programPath.starts_with(kNativeRoot) ? std::u16string(DirectoryPart(programPath)) +
                                                        UpperAscii(FileNamePart(programPath))
                                                  : UpperAscii(programPath);
    // Both parts come from the already converted path, so on a native path the directory keeps its
    // case and only the file name is upper-cased.
    n.directory = DirectoryPart(n.path);
    n.fileName = FileNamePart(n.path);
    const std::size_t dot = n.fileName.find_last_of(u'.');
    n.baseName = dot == std::u16string::npos ? n.fileName : n.fileName.substr(0, dot);
    n.prefix = NamingPrefix(n.path);
    // A native path yields '/', which is what Native() tests; an empty path yields 0.
    n.driveLetter = n.path.empty() ? u'\0' : n.path.front();
    return n;
}

ProgramNames ProgramNames::From(std::u16string_view programPath, std::u16string_view twin) {
    constexpr std::u16string_view kExtension = u".EXE";
    const std::u16string twinName = std::u16string(twin) + std::u16string(kExtension);
    const std::u16string_view name = FileNamePart(programPath);
    // Example with twin "LCK": twinName is "LCK.EXE", seven units; "/opt/kvx/keyport" does not end
    // with it, while "/opt/kvx/ACMELCK.EXE" does (case ignored) and keeps its own name.
    const bool twinForm = name.size() >= twinName.size() &&
                          EqualsIgnoringCase(name.substr(name.size() - twinName.size()), twinName);
    if (!programPath.starts_with(kNativeRoot) || twinForm) {
        return From(programPath);
    }
    // Drive paths never take this branch; "/opt/kvx/keyport" is renamed to "/opt/kvx/LCK.EXE"
    // before From splits it.
    return From(std::u16string(DirectoryPart(programPath)) + twinName);
}

std::u16string ProgramNames::Companion(std::u16string_view suffix) const {
    return directory + prefix + std::u16string(suffix);
}

std::u16string ProgramNames::OwnMarker() const {
    return driveLetter + baseName;
}

std::u16string ProgramNames::SiblingMarker(std::u16string_view program) const {
    return driveLetter + prefix + std::u16string(program);
}

std::u16string ProgramNames::Volume() const {
    // Example: drive letter 'E' gives "\\.\E:".
    return std::u16string(u"\\\\.\\") + driveLetter + u":";
}

std::string NativeCompanionPath(std::u16string_view nativeProgramPath,
                                std::u16string_view fileName) {
    const std::filesystem::path program(std::u16string{nativeProgramPath});
    const std::filesystem::path dir = program.parent_path();
    std::error_code ec;
    // With the error_code overloads a missing or unreadable folder ends the loop without throwing;
    // a bare file name has an empty parent, so the current folder is scanned.
    for (std::filesystem::directory_iterator it(dir.empty() ? "." : dir, ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::u16string name = it->path().filename().u16string();
        if (EqualsIgnoringCase(name, fileName)) {
            // The first match in the iterator's order wins.
            return ToUtf8(it->path().u16string());
        }
    }
    // This join is returned even when no such file exists.
    return ToUtf8((dir / std::u16string{fileName}).u16string());
}

bool FileReadable(Host& host, std::u16string_view path) {
    // Only whether the open succeeds is tested; the handle is closed at once.
    const OpenResult file = host.Open(path, kAccessRead, kShareRead);
    if (file.handle == kInvalidHandle) {
        return false;
    }
    host.Close(file.handle);
    return true;
}

std::uint8_t HostSystemCode(const OsVersion& version) {
    // The library's classification, with NT 5 and later told apart: 2000 = 6, XP and 2003 = 7,
    // 6.0 and later = 10.
    const std::uint8_t os = ClassifyOsType(version);
    if (os != kOsNt5OrLater) {
        return os;
    }
    // Any NT 5 minor other than 0, such as 5.1 or 5.2, gets the XP code.
    return version.major >= 6   ? kWinVersionVista
           : version.minor == 0 ? kWinVersion2000
                                : kWinVersionXp;
}

bool IsNamedNtVersion(std::uint8_t hostSystem) {
    return hostSystem == kWinVersion2000 || hostSystem == kWinVersionXp ||
           hostSystem == kWinVersionVista;
}

bool EqualsIgnoringCase(std::u16string_view a, std::u16string_view b) {
    // The size test returns early for different lengths; only a-z fold, so every other character
    // must match exactly.
    return a.size() == b.size() && UpperAscii(a) == UpperAscii(b);
}

}  // namespace kvx::ui
