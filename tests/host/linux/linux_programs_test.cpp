// What the programs print from the Linux host itself, through its real code over the fixture tree
// and the emulated bridge: the node of the opened secure partition (Keyport's refresh and kvx's
// login) and the one line on a missing privilege when the kernel refuses the device's commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "apps/keyport/keyport_strings.h"
#include "apps/keyport/partition_refresh.h"
#include "common/console.h"
#include "common/terminal_view.h"
#include "frame/os_type.h"
#include "frame/qda.h"
#include "host/text.h"
#include "support/fake_console.h"
#include "tests/host/linux/linux_device.h"
#include "tests/media/media_test_util.h"
#include "tools/kvx/host_notes.h"
#include "tools/kvx/report.h"

namespace kvx::test {
namespace {

constexpr char16_t kPassword[] = u"Wolke7-Rot";

// Logs in through the library; the secure unit is open afterwards, and its node shows the
// medium's size as the kernel's would once the unit has a medium.
void LogIn(LinuxDevice& d) {
    QdaRequest r = d.Request('D');
    SetPassword(r, kPassword);
    ASSERT_EQ(QDASHA2Auth(&r), 1) << int(r.errorCode);
    ASSERT_TRUE(d.fx.State().secureOpen);
    std::filesystem::resize_file(d.tree.roots().devfs / "sdc", d.fx.State().secSectors * 512);
}

class LinuxPartitionNodes : public ::testing::TestWithParam<sim::Media> {};

// Keyport's refresh finds the secure disk among the system's disks by its INQUIRY identity and
// the configuration file, has it re-read and names its partition; the other vendor's stick and
// the ATA disk are not named.
TEST_P(LinuxPartitionNodes, KeyportRefreshNamesTheSecurePartition) {
    LinuxDevice d(SecureLayout(GetParam(), 16, false));
    LogIn(d);
    const keyport::RefreshResult result = keyport::RefreshPartitions(
        *d.host, Config(*d.host, d.fx.ConfigFile().u16string()), kWinVersionVista);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.nodes,
              std::vector<std::u16string>{(d.tree.roots().devfs / "sdc1").u16string()});
}

// kvx's login names the node of each secure unit QDACheckSEC reports.
TEST_P(LinuxPartitionNodes, KvxNamesTheNodesOfTheSecureUnits) {
    LinuxDevice d(SecureLayout(GetParam(), 16, false));
    LogIn(d);
    QdaRequest r = d.Request('D');
    ASSERT_EQ(QDACheckSEC(&r), 1) << int(r.errorCode);
    ASSERT_EQ(r.secureLetters[0], 'E');
    EXPECT_EQ(cli::SecurePartitionNodes(*d.host, 'E'),
              std::vector<std::string>{(d.tree.roots().devfs / "sdc1").string()});
    // A letter without a unit names nothing.
    EXPECT_EQ(cli::SecurePartitionNodes(*d.host, 'F'), std::vector<std::string>{});
    // The secure unit belongs to the device at D:; the other vendor's stick at C: does not.
    EXPECT_TRUE(cli::SameUsbDevice(*d.host, 'D', 'E'));
    EXPECT_FALSE(cli::SameUsbDevice(*d.host, 'D', 'C'));
}

INSTANTIATE_TEST_SUITE_P(Media, LinuxPartitionNodes,
                         ::testing::Values(sim::Media::kHdd, sim::Media::kFlash),
                         [](const auto& param) {
                             return param.param == sim::Media::kHdd ? "Hdd" : "Flash";
                         });

// The kernel's answer to the first command decides: a refusal for want of privilege (EPERM,
// EACCES) gives the line naming the missing access and the udev rule in kvx (with the JSON field)
// and in the terminal programs; any other failure, or none, gives no such line.
TEST(LinuxPrivilege, TheProgramsNameTheMissingPrivilegeOnlyWhenTheKernelRefused) {
    const struct {
        const char* name;
        int refuseWith;
        bool missing;
    } cases[] = {{"answered", 0, false},
                 {"refused: EPERM", EPERM, true},
                 {"refused: EACCES", EACCES, true},
                 {"no SCSI device: ENOTTY", ENOTTY, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LinuxDevice d({});
        d.sgio.refuseWith = c.refuseWith;
        QdaRequest r = d.Request('D');
        EXPECT_EQ(QDACheckCD(&r), c.refuseWith == 0 ? 1 : 0);
        EXPECT_GT(d.sgio.requests, 0);

        cli::Report report("login", true);
        const auto note = cli::PrivilegeNote(*d.host, report);
        EXPECT_EQ(note.has_value(), c.missing);
        EXPECT_EQ(report.fields().contains("privilege_missing"), c.missing);
        if (note) {
            EXPECT_EQ(report.fields()["privilege_missing"], true);
            EXPECT_NE(note->find("read-write access"), std::string::npos);
            EXPECT_NE(note->find("70-kvx.rules"), std::string::npos);
            EXPECT_NE(note->find("kvx udev-rule"), std::string::npos);
            EXPECT_EQ(std::count(note->begin(), note->end(), '\n'), 1);
        }

        FakeConsole console;
        ui::ResourceStrings strings(keyport::KeyportStrings());
        ui::TerminalView view(console, *d.host, strings);
        view.NotePrivilege();
        EXPECT_EQ(console.output, c.missing ? std::string(ui::kPrivilegeNotice) : std::string());
    }
}

}  // namespace
}  // namespace kvx::test
