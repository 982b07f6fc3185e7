// Paths on the emulated CD drive letter and the files of the machine's "cd" folder they name.
#include "sim/host/cd_folder.h"

#include <gtest/gtest.h>

#include <fstream>

#include "host/text.h"
#include "support/test_host.h"

namespace kvx::test {
namespace {

// letter is the upper-cased drive letter and parts the path after it with empty, "." and ".."
// parts resolved.
struct DrivePathCase {
    std::u16string_view path;
    char16_t letter;  // 0: not a path on a drive letter
    std::vector<std::u16string> parts;
};

TEST(CdFolder, ParsesAbsolutePathsOnADriveLetterOnly) {
    // Both slash kinds separate, repeated separators add nothing, a lower-case letter comes back
    // upper-case and ".." at the root stays there; only letter, colon, separator is accepted.
    const DrivePathCase cases[] = {
        {u"E:\\ACME.EXE", u'E', {u"ACME.EXE"}},
        {u"e:/Tools//readme.txt", u'E', {u"Tools", u"readme.txt"}},
        {u"K:\\", u'K', {}},
        {u"E:\\Tools\\.\\..\\ACME.EXE", u'E', {u"ACME.EXE"}},
        {u"E:\\..\\..\\etc\\passwd", u'E', {u"etc", u"passwd"}},  // the root's parent is the root
        {u"E:/a/b/../../../x", u'E', {u"x"}},
        {u"E:", 0, {}},                           // drive-relative
        {u"E:ACME.EXE", 0, {}},                   // drive-relative
        {u"Tools\\README.TXT", 0, {}},            // relative
        {u"\\\\server\\share\\ACME.EXE", 0, {}},  // UNC
        {u"/home/cd/ACME.EXE", 0, {}},            // native
        {u"1:\\ACME.EXE", 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(ToUtf8(c.path));
        const auto parsed = sim::ParseDrivePath(c.path);
        // A zero letter means the parse must fail; otherwise letter and parts must both match.
        ASSERT_EQ(parsed.has_value(), c.letter != 0);
        if (parsed) {
            EXPECT_EQ(parsed->letter, c.letter);
            EXPECT_EQ(parsed->parts, c.parts);
        }
    }
}

class CdFolderFiles : public ::testing::Test {
  protected:
    // Gives a mixed-case Tools folder and a sibling cdx whose name starts like the CD folder's,
    // for the prefix row in the last test.
    CdFolderFiles() {
        std::filesystem::create_directories(cd / "Tools");
        std::filesystem::create_directories(scratch.path() / "cdx");
        std::ofstream(cd / "Tools" / "README.TXT") << "readme";
        std::ofstream(cd / "ACME.EXE") << "program";
    }

    // scratch is declared before cd, so cd's initializer can call scratch.path(), and the
    // constructor body runs with both ready.
    ScratchDir scratch;
    std::filesystem::path cd = sim::CdFolder(scratch.path());
};

TEST_F(CdFolderFiles, NamesAreFoundInAnyLetterCase) {
    struct Case {
        std::vector<std::u16string> parts;
        std::filesystem::path file;
    };
    // Parts match existing names in any letter case; a part with no match is kept as given, and so
    // is readme.txt under the missing folder.
    const Case cases[] = {
        {{u"tools", u"readme.txt"}, cd / "Tools" / "README.TXT"},
        {{u"Acme.Exe"}, cd / "ACME.EXE"},
        {{u"Tools", u"NEW.TXT"}, cd / "Tools" / "NEW.TXT"},  // not there: kept as given
        {{u"MISSING", u"readme.txt"}, cd / "MISSING" / "readme.txt"},
        {{}, cd},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.string());
        EXPECT_EQ(sim::FileInFolder(cd, c.parts), c.file);
    }
}

TEST_F(CdFolderFiles, ProgramPathsInsideTheFolderGoOnTheLetter) {
    struct Case {
        std::filesystem::path real;
        std::optional<std::u16string> name;
    };
    // A path maps only if it lies inside the folder once ".." is resolved, and comes back on the
    // given letter with backslashes; a folder whose name merely begins the same is outside, and an
    // empty path maps to nothing.
    const Case cases[] = {
        {cd / "ACME.EXE", u"K:\\ACME.EXE"},
        {cd / "Tools" / "README.TXT", u"K:\\Tools\\README.TXT"},
        {cd / "Tools" / ".." / "ACME.EXE", u"K:\\ACME.EXE"},
        {scratch.path() / "ACME.EXE", std::nullopt},          // beside the folder
        {cd / ".." / "ACME.EXE", std::nullopt},               // climbs out of it
        {scratch.path() / "cdx" / "ACME.EXE", std::nullopt},  // a folder that starts alike
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.real.string());
        EXPECT_EQ(sim::DrivePathOf(cd, 'K', c.real.u16string()), c.name);
    }
}

}  // namespace
}  // namespace kvx::test
