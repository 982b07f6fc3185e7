#include "frame/naming.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <utility>
#include <vector>

#include "host/text.h"

#include "support/test_host.h"

namespace kvx {
namespace {

TEST(NamingPrefix, IsTheProgramNameLessSevenCharacters) {
    const struct {
        std::u16string path;
        std::u16string prefix;
    } cases[] = {
        {u"C:\\dir\\ABCDEFGHIJ.EXE", u"ABCDEFG"},
        {u"E:\\LCK.EXE", u""},
        {u"E:\\ACMELCK.EXE", u"ACME"},
        {u"SHORT", u"SHORT"},  // shorter than seven: taken whole
        {u"/opt/kvx/AB.EXE", u"AB.EXE"},
        {u"/opt/kvx/keyport-LCK.EXE", u"keyport-"},
        {u"C:\\a.b\\XYZPRT.EXE", u"XYZ"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NamingPrefix(c.path), c.prefix);
    }
}

TEST(NamingPrefix, ConfigFileAndBannerFollowTheHostProgram) {
    test::TestHost host;
    host.moduleFileName = u"C:\\Program Files\\Tool\\ABCDEFGHIJ.EXE";
    EXPECT_EQ(ConfigFilePath(host), u"C:\\Program Files\\Tool\\ABCDEFGKVX.INI");
    EXPECT_EQ(BannerValue(host), u"ABCDEFGKVX.DLL Version 1.55.00");
    host.moduleFileName = u"/usr/local/bin/ABCDEFGHIJ.EXE";
    EXPECT_EQ(ConfigFilePath(host), u"/usr/local/bin/ABCDEFGKVX.INI");
}

TEST(SystemConfigCandidates, FollowTheInstalledProgramsFolder) {
    const struct {
        std::u16string program;
        std::vector<std::u16string> candidates;
    } cases[] = {
        {u"/opt/kvx/bin/keyport", {u"/opt/kvx/etc/kvx/KVX.INI", u"/etc/kvx/KVX.INI"}},
        {u"/usr/bin/kvx", {u"/usr/etc/kvx/KVX.INI", u"/etc/kvx/KVX.INI"}},
        {u"/keyport", {u"/etc/kvx/KVX.INI", u"/etc/kvx/KVX.INI"}},
        {u"E:\\LCK.EXE", {}},  // on a drive: beside the program only
        {u"C:\\Program Files\\Tool\\kvx.exe", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SystemConfigCandidates(c.program), c.candidates) << ToUtf8(c.program);
    }
}

TEST(FindConfigFile, BesideTheProgramThenTheInstalledFolder) {
    // PREFIX/bin/keyport with the files a case creates; a name never found under /etc keeps the
    // system folder out of the answer. A Windows program's path is on a drive, where only the
    // file beside it counts.
    const test::ScratchDir prefix;
    const std::filesystem::path bin = prefix.path() / "bin";
    const std::filesystem::path etc = prefix.path() / "etc" / "kvx";
    std::filesystem::create_directories(bin);
    std::filesystem::create_directories(etc);
    test::TestHost host;
    host.moduleFileName = (bin / "keyport").u16string();
    const std::u16string beside = (bin / "KVX.INI").u16string();
    const std::u16string installed = (etc / "KVX.INI").u16string();
    const struct {
        bool besideExists;
        bool installedExists;
        std::u16string found;
    } cases[] = {
        {true, true, beside},
        {true, false, beside},
#ifdef _WIN32
        {false, true, beside},
#else
        {false, true, installed},
#endif
        {false, false, beside},  // nothing: the caller reports the file beside it missing
    };
    for (const auto& c : cases) {
        std::filesystem::remove(beside);
        std::filesystem::remove(installed);
        for (const auto& [exists, file] :
             {std::pair{c.besideExists, beside}, std::pair{c.installedExists, installed}}) {
            if (exists) {
                std::ofstream(std::filesystem::path(file)) << "[VENDOR]\n";
            }
        }
        if (!std::filesystem::exists("/etc/kvx/KVX.INI") || c.besideExists || c.installedExists) {
            EXPECT_EQ(FindConfigFile(host, beside), c.found) << c.besideExists << c.installedExists;
        }
    }
}

}  // namespace
}  // namespace kvx
