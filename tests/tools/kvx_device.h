// An emulated device made by the kvxsim program, with the shipped configuration file, for the
// kvx tests: the program run against it, and the device's state read with kvxsim.
#pragma once

#ifndef _WIN32

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/outside_tools.h"
#include "support/sim_machine.h"
#include "tools/kvx_run.h"

namespace kvx::test {

inline constexpr char kPassword[] = "Wolke7Rot";
inline constexpr char kHint[] = "sky and colour";

inline std::map<std::string, std::string> KeyValueLines(const std::string& text) {
    std::map<std::string, std::string> kv;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t colon = line.find(": ");
        if (colon != std::string::npos && !kv.count(line.substr(0, colon))) {
            // Values may be aligned in a column.
            const std::size_t value = line.find_first_not_of(' ', colon + 1);
            kv[line.substr(0, colon)] = value == std::string::npos ? "" : line.substr(value);
        }
    }
    return kv;
}

// A machine with one emulated device made by the kvxsim program, and the shipped configuration
// file that names it.
class KvxDevice : public ::testing::Test {
  protected:
    void Make(const std::vector<std::string>& options) {
        std::vector<std::string> args{"create", machine()};
        args.insert(args.end(), options.begin(), options.end());
        std::string output;
        ASSERT_EQ(RunProgram(KvxsimProgram(), args, &output), 0) << output;
        std::filesystem::copy_file(
            std::filesystem::path(KVX_SOURCE_DIR) / "examples" / "KVX.INI", config(),
            std::filesystem::copy_options::overwrite_existing);
    }
    void SetUp() override { Make({"--password", kPassword, "--hint", kHint}); }

    std::string machine() const { return (scratch_.path() / "m").string(); }
    std::string config() const { return (scratch_.path() / "device.ini").string(); }
    std::filesystem::path dir() const { return scratch_.path(); }

    KvxRun Kvx(std::vector<std::string> args, const std::string& input = {}) const {
        args.insert(args.begin(), {"--config", config()});
        return RunWith(KvxProgram(), args, input, {"KVX_SIM=" + machine()});
    }
    std::map<std::string, std::string> Info() const {
        std::string output;
        EXPECT_EQ(RunProgram(KvxsimProgram(), {"info", machine()}, &output), 0) << output;
        return KeyValueLines(output);
    }
    void Replug() const { EXPECT_EQ(RunProgram(KvxsimProgram(), {"replug", machine()}), 0); }
    // Every sector write of the device answers `ms` milliseconds late from now on, so that a
    // long write lasts long enough on any machine for a test to act in its middle.
    void SlowWrites(int ms) const {
        ASSERT_EQ(RunProgram(KvxsimProgram(), {"fault", machine(), "slow", "write", "--count",
                                               "1000000", "--value", std::to_string(ms)}),
                  0);
    }
    // The emulator's plaintext of the secure partition starts with a partition table that
    // sfdisk reads.
    void ExpectPartitionTable() const {
        const std::string image = (dir() / "secure.img").string();
        ASSERT_EQ(RunProgram(KvxsimProgram(), {"export", machine(), "--secure", image}), 0);
        std::string dump;
        EXPECT_EQ(Shell("sfdisk --dump '" + image + "'", &dump), 0) << dump;
        EXPECT_NE(dump.find("type="), std::string::npos) << dump;
    }
    // Logs in with `password` and says whether the secure partition is open afterwards.
    bool OpensWith(const std::string& password) const {
        Replug();
        const KvxRun r = Kvx({"--password-stdin", "login"}, password + "\n");
        return r.code == 0 && Info()["secure_open"] == "yes";
    }

    // A small ISO 9660 image made by xorriso, with one file holding `text`.
    std::string MakeIso(const std::string& name, const std::string& text) const {
        const std::filesystem::path folder = dir() / (name + "-root");
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "README.TXT") << text;
        const std::string iso = (dir() / name).string();
        std::string output;
        EXPECT_EQ(
            Shell("xorriso -as mkisofs -quiet -o '" + iso + "' '" + folder.string() + "'", &output),
            0)
            << output;
        return iso;
    }

    ScratchDir scratch_;
};

}  // namespace kvx::test

#endif  // _WIN32
