// The emulated device's CD image of a folder, judged by xorriso (its descriptor, names and file
// bytes) and read back by the library's own reader through the emulated CD unit.
#include "sim/cd_image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "frame/config.h"
#include "frame/naming.h"
#include "host/cd_config.h"
#include "host/iso9660.h"
#include "sim/bridge/export.h"
#include "support/outside_tools.h"
#include "support/sim_machine.h"
#include "support/test_host.h"

namespace kvx {
namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::map<std::string, std::string> Folder(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(dir)) {
        files[e.path().filename().string()] = ReadText(e.path());
    }
    return files;
}

void WriteFiles(const fs::path& dir, const std::map<std::string, std::string>& files) {
    fs::create_directories(dir);
    for (const auto& [name, content] : files) {
        std::ofstream(dir / name, std::ios::binary) << content;
    }
}

TEST(CdImage, XorrisoReadsTheFolderBack) {
    if (!test::HaveTool("xorriso")) {
        GTEST_SKIP() << "xorriso is not installed";
    }
    const test::ScratchDir dir;
    std::map<std::string, std::string> files = {{"KVX.INI", "[VENDOR]\r\nVENDORSTR0=KVXSIM\r\n"},
                                                {"LCK.EXE", std::string(70000, 'k')},
                                                {"EMPTY.TXT", ""},
                                                {"lower_case.bin", "x"}};
    for (int i = 0; i < 60; ++i) {  // a root directory of more than one block
        files["FILE_NUMBER_" + std::to_string(100 + i) + ".DAT"] = std::to_string(i);
    }
    WriteFiles(dir.path() / "cd", files);
    std::string error;
    const auto image = sim::MakeIsoImage(dir.path() / "cd", &error);
    ASSERT_TRUE(image) << error;
    const fs::path iso = dir.path() / "cd.iso";
    std::ofstream(iso, std::ios::binary)
        .write(reinterpret_cast<const char*>(image->data()),
               static_cast<std::streamsize>(image->size()));
    std::string out;
    ASSERT_EQ(test::Shell("xorriso -indev '" + test::ToolPath(iso) + "' -pvd_info 2>&1", &out), 0)
        << out;
    EXPECT_NE(out.find("Volume Id    : KVX_CD"), std::string::npos) << out;
    const fs::path extracted = dir.path() / "out";
    ASSERT_EQ(test::Shell("xorriso -osirrox on -indev '" + test::ToolPath(iso) + "' -extract / '" +
                              test::ToolPath(extracted) + "' 2>&1",
                          &out),
              0)
        << out;
    // Names as ISO 9660 keeps them: upper case, the version suffix gone.
    std::map<std::string, std::string> expected;
    for (const auto& [name, content] : files) {
        std::string upper = name;
        for (char& c : upper) {
            c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        }
        expected[upper] = content;
    }
    EXPECT_EQ(Folder(extracted), expected);
}

TEST(CdImage, AFolderItCannotLayOutIsRefused) {
    const struct {
        const char* what;
        std::map<std::string, std::string> files;
        const char* subfolder;
        const char* reason;
    } cases[] = {
        {"subfolder", {{"KVX.INI", "x"}}, "TOOLS", "not a plain file"},
        {"two dots", {{"A.B.C", "x"}}, nullptr, "cannot be laid"},
        {"long name", {{std::string(31, 'A'), "x"}}, nullptr, "cannot be laid"},
        {"space", {{"MY FILE.TXT", "x"}}, nullptr, "cannot be laid"},
#ifndef _WIN32  // a Windows folder cannot hold two names that differ only in letter case
        {"same name in two cases", {{"kvx.ini", "x"}, {"KVX.INI", "y"}}, nullptr, "letter case"},
#endif
    };
    for (const auto& c : cases) {
        const test::ScratchDir dir;
        WriteFiles(dir.path() / "cd", c.files);
        if (c.subfolder != nullptr) {
            fs::create_directories(dir.path() / "cd" / c.subfolder);
        }
        std::string error;
        EXPECT_FALSE(sim::MakeIsoImage(dir.path() / "cd", &error)) << c.what;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
    }
}

// The search finds the configuration on the emulated CD unit, read by READ(10) through the host,
// and takes the places before it first.
TEST(ConfigSearch, EnvironmentBesideTheDeviceCdThenTheSystem) {
    test::SimMachine machine;
    machine.AddDevice();
    const test::ScratchDir files;
    WriteFiles(files.path() / "cd", {{"ACMEKVX.INI", "[VENDOR]\r\nVENDORSTR0=FROMCD\r\n"}});
    std::string error;
    const auto image = sim::MakeIsoImage(files.path() / "cd", &error);
    ASSERT_TRUE(image) << error;
    ASSERT_FALSE(sim::LoadCdBytes(machine.Device(), *image));
    test::ScopedSimHost sim(machine);
    const fs::path beside = files.path() / "besideKVX.INI";
    const fs::path named = files.path() / "named.ini";
    std::ofstream(named) << "[VENDOR]\nVENDORSTR0=NAMED\n";
    const auto vendor = [&](const ConfigSource& source) {
        return Config(sim.host(), source).Read(kVendorSection, u"VENDORSTR0", 50);
    };
    {
        const test::ScopedEnv env(kConfigEnvironment, named.string());
        std::ofstream(beside) << "[VENDOR]\nVENDORSTR0=BESIDE\n";
        EXPECT_EQ(vendor(FindConfig(sim.host(), beside.u16string())), u"NAMED");
    }
    {
        // A named file that is missing is reported, not replaced by another.
        const test::ScopedEnv env(kConfigEnvironment, (files.path() / "missing.ini").string());
        const ConfigSource source = FindConfig(sim.host(), beside.u16string());
        EXPECT_FALSE(source.found);
        EXPECT_EQ(source.path, (files.path() / "missing.ini").u16string());
    }
    const test::ScopedEnv env(kConfigEnvironment, std::nullopt);
    EXPECT_EQ(vendor(FindConfig(sim.host(), beside.u16string())), u"BESIDE");
    fs::remove(beside);
    // Just plugged in: the CD unit's first command meets a UNIT ATTENTION, and is sent again.
    machine.Update([](sim::BridgeState& s) { s.attentionCd = true; });
    const std::size_t before = machine.LogSize();
    const ConfigSource cd = FindConfig(sim.host(), beside.u16string());
    EXPECT_TRUE(cd.found);
    EXPECT_EQ(cd.path, u"E:\\ACMEKVX.INI");
    EXPECT_EQ(vendor(cd), u"FROMCD");
    EXPECT_TRUE(Config(sim.host(), cd).Exists());
    // Only reads reached the device.
    const auto log = machine.Log(before);
    ASSERT_FALSE(log.empty());
    for (const auto& entry : log) {
        if (entry.via == "scsi") {
            EXPECT_EQ(entry.unit, "cd");
            EXPECT_EQ(entry.cdb.at(0), 0x28);
        }
    }
    // Without the CD's file: the system's file, else the one beside the program, not found.
    ASSERT_FALSE(sim::LoadCdBytes(machine.Device(), std::vector<std::uint8_t>(64 * 1024)));
    if (!fs::exists("/etc/kvx/KVX.INI")) {
        const ConfigSource none = FindConfig(sim.host(), beside.u16string());
        EXPECT_FALSE(none.found);
        EXPECT_EQ(none.path, beside.u16string());
    }
}

}  // namespace
}  // namespace kvx
