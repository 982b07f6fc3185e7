// kvx on the Linux host itself (KVX_SIM unset), over a fixture sysfs and dev tree: what a user sees
// with no device attached, and with a unit whose node the kernel does not take SCSI commands on.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/host/linux/sysfs_fixture.h"
#include "tools/kvx_run.h"

namespace kvx::test {
namespace {

// Well above a start-up and a scan of an empty tree; far below any device time-out.
constexpr auto kAtOnce = std::chrono::seconds(5);
// A configuration file in the system's folder would change which message a missing file gives.
constexpr char kSystemConfig[] = "/etc/kvx/KVX.INI";

class LinuxKvx : public ::testing::Test {
  protected:
    KvxRun Kvx(const std::vector<std::string>& args) const {
        return RunWith(KvxProgram(), args, "",
                       {"KVX_SIM", "KVX_SYSFS=" + tree.roots().sysfs.string(),
                        "KVX_DEVFS=" + tree.roots().devfs.string()});
    }
    // The configuration file shipped with the programs; it names the emulated device's vendor.
    static std::string Config() {
        return (std::filesystem::path(KVX_SOURCE_DIR) / "examples" / "KVX.INI").string();
    }
    // A USB CD unit with the configured identity whose node is a plain file, on which the kernel
    // refuses SG_IO.
    void AddRefusingCdUnit() {
        tree.Add({.name = "sr1",
                  .usbDevice = "2-1",
                  .vid = "1209",
                  .pid = "0001",
                  .serial = "KVX0001",
                  .vendor = "KVXSIM",
                  .model = "VIRTUAL CD",
                  .type = 5,
                  .removable = true,
                  .sectors = 4096,
                  .dev = "11:1"});
    }

    SysfsFixture tree;
};

TEST_F(LinuxKvx, WithoutAnyDeviceEndsAtOnceWithNoDevice) {
    std::filesystem::create_directories(tree.roots().sysfs / "block");
    std::filesystem::create_directories(tree.roots().devfs);
    const std::vector<std::vector<std::string>> cases = {
        {"status"}, {"--config", Config(), "status"}, {"--json", "devices"}, {"login"}};
    for (const auto& args : cases) {
        const auto start = std::chrono::steady_clock::now();
        const KvxRun r = Kvx(args);
        EXPECT_LT(std::chrono::steady_clock::now() - start, kAtOnce);
        EXPECT_EQ(r.code, 4) << testing::PrintToString(args) << "\n" << r.err;
        EXPECT_NE(r.err.find("no device found"), std::string::npos) << r.err;
    }
}

TEST_F(LinuxKvx, AUnitWhoseNodeRefusesTheCommandsIsNamedWithTheReason) {
    AddRefusingCdUnit();
    const std::string node = (tree.roots().devfs / "sr1").string();
    const KvxRun r = Kvx({"--config", Config(), "--json", "status"});
    EXPECT_NE(r.code, 0) << r.out;
    EXPECT_NE(r.err.find(node + " refused the device's commands: " + std::strerror(ENOTTY)),
              std::string::npos)
        << r.err;
    const nlohmann::json report = r.Json();
    EXPECT_EQ(report["refused_node"], node);
    EXPECT_EQ(report["refusal"], std::strerror(ENOTTY));
}

TEST_F(LinuxKvx, AMissingConfigurationFileBesideAUnitNamesTheFilesLookedFor) {
    if (std::filesystem::exists(kSystemConfig)) {
        GTEST_SKIP() << kSystemConfig << " exists on this machine";
    }
    AddRefusingCdUnit();
    const KvxRun r = Kvx({"status"});
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.err.find("no configuration file found"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(std::string("looked for ") + KvxProgram().parent_path().string()),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(kSystemConfig), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--config"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace kvx::test
