// kvx finds its configuration on the emulated device's CD when nothing names one, takes
// --config over KVX_CONFIG over the CD, prints the udev rule of a configuration, and says its
// version: the kvx and kvxsim programs, as a user runs them.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "support/sim_machine.h"
#include "support/test_host.h"
#include "tools/kvx_run.h"

namespace kvx::test {
namespace {

const std::filesystem::path kExampleConfig =
    std::filesystem::path(KVX_SOURCE_DIR) / "examples" / "KVX.INI";

int CountMatches(const std::string& text, const std::string& pattern) {
    const std::regex re(pattern);
    return static_cast<int>(
        std::distance(std::sregex_iterator(text.begin(), text.end(), re), std::sregex_iterator()));
}

// A machine whose cd folder holds the configuration (with a vendor's prefix) when kvxsim
// creates the device, so that the device's CD carries it.
class CdConfigMachine : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(machine() / "cd");
        std::filesystem::copy_file(kExampleConfig, machine() / "cd" / "ACMEKVX.INI");
        std::ofstream(machine() / "cd" / "LCK.EXE") << "a program";
        std::string out;
        ASSERT_EQ(RunProgram(KvxsimProgram(), {"create", machine().string()}, &out), 0) << out;
    }
    std::filesystem::path machine() const { return scratch_.path() / "m"; }
    std::filesystem::path file(const std::string& name) const { return scratch_.path() / name; }
    KvxRun Kvx(const std::vector<std::string>& args, std::vector<std::string> env = {}) const {
        env.push_back("KVX_SIM=" + machine().string());
        // The caller's KVX_CONFIG, or none.
        if (std::none_of(env.begin(), env.end(),
                         [](const std::string& e) { return e.starts_with("KVX_CONFIG"); })) {
            env.push_back("KVX_CONFIG");
        }
        return RunWith(KvxProgram(), args, "", env);
    }

    ScratchDir scratch_;
};

TEST_F(CdConfigMachine, StatusFindsTheConfigurationOnTheDevicesCd) {
    const KvxRun r = Kvx({"--json", "status"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.Json()["ok"], true);
    EXPECT_EQ(r.Json()["password_protected"], false);
}

TEST_F(CdConfigMachine, ConfigOptionThenEnvironmentThenTheCd) {
    // A configuration that names another device finds none.
    std::ofstream(file("other.ini")) << "[VENDOR]\r\nVENDORSTR0=OTHER\r\nPRODUCTSTR0=NONE\r\n"
                                        "VID0=0x0bad\r\nPID0=0x0bad\r\n";
    const std::string other = "KVX_CONFIG=" + file("other.ini").string();
    EXPECT_EQ(Kvx({"--json", "status"}, {other}).code, 4);
    const KvxRun named = Kvx({"--config", kExampleConfig.string(), "--json", "status"}, {other});
    EXPECT_EQ(named.code, 0) << named.err;
    // A named file that is missing is reported by its name, not replaced by the CD's.
    const KvxRun missing =
        Kvx({"--json", "status"}, {"KVX_CONFIG=" + file("missing.ini").string()});
    EXPECT_NE(missing.code, 0);
    // The udev rule of the CD's configuration, and of a file named.
    const KvxRun rule = Kvx({"udev-rule"});
    ASSERT_EQ(rule.code, 0) << rule.err;
    EXPECT_EQ(CountMatches(rule.out, R"(ATTRS\{idVendor\}=="1209", ATTRS\{idProduct\}=="0001")"),
              2);
    const KvxRun otherRule = Kvx({"--config", file("other.ini").string(), "udev-rule"});
    ASSERT_EQ(otherRule.code, 0) << otherRule.err;
    EXPECT_EQ(CountMatches(otherRule.out, R"(idVendor\}=="0bad", ATTRS\{idProduct\}=="0bad")"), 2);
}

TEST(KvxUdevRule, OneLinePerNodeKindForEachModelsIds) {
    const ScratchDir dir;
    const struct {
        const char* what;
        const char* lines;
        int code;
        std::vector<std::string> ids;  // vendor:product, in the rule's order
    } cases[] = {
        {"two models, a duplicate and a broken entry",
         "VID0=0xABCD\r\nPID0=0x0102\r\nVID1=1209\r\nPID1=0001\r\nVID2=0xZZ\r\nPID2=0x1\r\n"
         "VID3=0xabcd\r\nPID3=0x0102\r\nVID5=0x0001\r\nPID5=0x10000\r\n",
         0,
         {"abcd:0102", "1209:0001"}},
        {"no ids", "VENDORSTR0=KVXSIM\r\n", 2, {}},
    };
    for (const auto& c : cases) {
        const auto config = dir.path() / "rule.ini";
        std::ofstream(config) << "[VENDOR]\r\n" << c.lines;
        const KvxRun r =
            RunWith(KvxProgram(), {"--config", config.string(), "udev-rule"}, "", {"KVX_SIM"});
        EXPECT_EQ(r.code, c.code) << c.what << ": " << r.err;
        int rules = 0;
        for (const std::string& id : c.ids) {
            const std::string vendor = id.substr(0, 4), product = id.substr(5);
            for (const char* subsystem : {"scsi_generic", "block"}) {
                const std::string line = std::string("SUBSYSTEM==\"") + subsystem +
                                         "\", SUBSYSTEMS==\"usb\", ATTRS{idVendor}==\"" + vendor +
                                         "\", ATTRS{idProduct}==\"" + product +
                                         "\", TAG+=\"uaccess\"\n";
                EXPECT_NE(r.out.find(line), std::string::npos) << c.what << ": " << r.out;
                ++rules;
            }
        }
        EXPECT_EQ(CountMatches(r.out, "(^|\n)SUBSYSTEM=="), rules) << c.what << ": " << r.out;
        if (c.code != 0) {
            EXPECT_NE(r.err.find(config.string()), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("names no USB vendor and product id"), std::string::npos) << r.err;
        } else {
            // The comment names the file given, never the name the library looked for.
            EXPECT_NE(r.out.find("# devices that rule.ini names,"), std::string::npos) << r.out;
        }
    }
}

TEST(ProgramVersions, EveryProgramSaysItsVersion) {
    const std::filesystem::path build = KvxProgram().parent_path().parent_path().parent_path();
    const struct {
        const char* name;
        std::filesystem::path program;
    } programs[] = {{"kvx", KvxProgram()},
                    {"kvxsim", KvxsimProgram()},
                    {"keyport", build / "apps" / "keyport" / "keyport"},
                    {"keywiper", build / "apps" / "keywiper" / "keywiper"}};
    for (const auto& p : programs) {
        const KvxRun r = RunWith(p.program, {"--version"}, "", {});
        EXPECT_EQ(r.code, 0) << p.name << ": " << r.err;
        EXPECT_TRUE(
            std::regex_match(r.out, std::regex(std::string(p.name) + R"( \d+\.\d+\.\d+\n)")))
            << p.name << ": " << r.out;
    }
}

}  // namespace
}  // namespace kvx::test

#endif  // _WIN32
