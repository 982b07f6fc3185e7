/*
 * Checks how names derive from the host program's path: the prefix is the program's file name with
 * its last seven characters dropped, and the config file and banner are built from that prefix. It
 * also checks that only a '/'-rooted program path gets the administrator's file as a system
 * candidate. Finally, FindConfig reports the file beside the program once it exists.
 */
#include "frame/naming.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <utility>
#include <vector>

#include "host/text.h"

#include "support/sim_machine.h"
#include "support/test_host.h"

namespace kvx {
namespace {

// The seven characters come off the end of the file name after the last separator, '\\' or '/'.
// For example, ABCDEFGHIJ.EXE (14 characters) keeps ABCDEFG, and LCK.EXE (exactly seven) leaves an
// empty prefix.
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
    // The prefix ABCDEFG plus KVX.INI, placed in the program's own directory, with the separator
    // style of the given path kept.
    EXPECT_EQ(ConfigFilePath(host), u"C:\\Program Files\\Tool\\ABCDEFGKVX.INI");
    EXPECT_EQ(BannerValue(host), u"ABCDEFGKVX.DLL Version 1.55.00");
    host.moduleFileName = u"/usr/local/bin/ABCDEFGHIJ.EXE";
    EXPECT_EQ(ConfigFilePath(host), u"/usr/local/bin/ABCDEFGKVX.INI");
}

// A '/'-rooted program gets the one fixed administrator's path, while a program path on a drive
// letter gets none.
TEST(SystemConfigCandidates, OnlyTheAdministratorsFileForANativeProgram) {
    const struct {
        std::u16string program;
        std::vector<std::u16string> candidates;
    } cases[] = {
        {u"/opt/kvx/bin/keyport", {u"/etc/kvx/KVX.INI"}},
        {u"/usr/bin/kvx", {u"/etc/kvx/KVX.INI"}},
        {u"E:\\LCK.EXE", {}},  // on a drive: beside the program (or the CD) only
        {u"C:\\Program Files\\Tool\\kvx.exe", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SystemConfigCandidates(c.program), c.candidates) << ToUtf8(c.program);
    }
}

TEST(FindConfig, BesideTheProgramFirstThenNotFoundWithoutACdDrive) {
    // The file beside the program counts where it exists; otherwise, on a machine without CD
    // drives or the administrator's file, nothing is found.
    const test::ScratchDir dir;
    test::TestHost host;
    host.moduleFileName = (dir.path() / "keyport").u16string();
    const std::u16string beside = (dir.path() / "KVX.INI").u16string();
    // The configuration environment variable is cleared so that it cannot supply a path and change
    // the outcome.
    const test::ScopedEnv env(kConfigEnvironment, std::nullopt);
    bool cdDrive = false;
    // Any CD-ROM letter from C to Z could hold a configuration the search would find, so the
    // not-found check below is skipped when one exists.
    for (char16_t letter = u'C'; letter <= u'Z'; ++letter) {
        cdDrive = cdDrive || host.GetDriveType(letter) == kDriveCdRom;
    }
    if (!std::filesystem::exists("/etc/kvx/KVX.INI") && !cdDrive) {
        const ConfigSource none = FindConfig(host, beside);
        EXPECT_FALSE(none.found);
        // Even when nothing is found, the reported path is the one beside the program.
        EXPECT_EQ(none.path, beside);
        EXPECT_FALSE(none.cdText);
    }
    std::ofstream(std::filesystem::path(beside)) << "[VENDOR]\n";
    const ConfigSource found = FindConfig(host, beside);
    EXPECT_TRUE(found.found);
    EXPECT_EQ(found.path, beside);
    EXPECT_FALSE(found.cdText);
}

}  // namespace
}  // namespace kvx
