// kvx interrupted as a person does it: Ctrl-C typed on its terminal while it writes the device.
// The points are picked from the device's own command log (the n-th write it received), so the
// interrupt lands in the old CD's restore, in the new image, in the password store or in the
// erase. kvx finishes, says once what it finishes and why, and ends with 130; the device is
// wholly new. And the memory a read of a whole 2 GB medium takes, measured by /usr/bin/time.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "support/outside_tools.h"
#include "support/pty_program.h"
#include "support/sim_machine.h"
#include "support/write_watch.h"
#include "tools/kvx_device.h"
#include "tools/kvx_run.h"

namespace kvx::test {
namespace {

constexpr char kCtrlC[] = "\x03";
// Long enough for a loaded machine, short enough to fail a hanging run.
constexpr int kRunMs = 60000;

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

class KvxInterrupted : public KvxDevice, public ::testing::WithParamInterface<int> {
  protected:
    void SetUp() override {
        KvxDevice::SetUp();
        // A whole update outlasts the typed Ctrl-C on any machine.
        SlowWrites(3);
    }

    // Runs kvx on a terminal and types Ctrl-C twice once the device has seen `atWrite` writes;
    // `firstWrite` is called when the first write shows in the log, with the screen so far.
    int InterruptAt(PtyProgram& p, int atWrite,
                    const std::function<void(const std::string&)>& firstWrite) {
        WriteWatch watch(machine() + "/devices/0/commands.log");
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRunMs);
        bool sawFirst = false;
        while (std::chrono::steady_clock::now() < end) {
            const int writes = watch.Writes();
            if (writes >= 1 && !sawFirst) {
                sawFirst = true;
                // What kvx wrote before the device took the write is on the terminal already.
                p.WaitFor("\x01 never", 20);
                firstWrite(p.output());
            }
            if (writes >= atWrite) {
                p.Send(kCtrlC);
                p.Send(kCtrlC);
                break;
            }
            p.WaitFor("\x01 never", 1);
        }
        EXPECT_TRUE(sawFirst);
        return p.WaitExit(kRunMs).value_or(-1);
    }
};

class KvxInterruptedCdUpdate : public KvxInterrupted {};

// 1: the first write of the old CD's restore; 40: inside it; 120: near the new image.
TEST_P(KvxInterruptedCdUpdate, FinishesAndTheCdIsWhollyNew) {
    const std::string iso = MakeIso("new.iso", "new CD content " + std::to_string(GetParam()));
    const std::string backup = (dir() / "old.iso").string();
    PtyProgram p(KvxProgram(), {"--config", config(), "cd-update", iso, "--backup", backup},
                 {"KVX_SIM=" + machine()});
    ASSERT_TRUE(p.started());
    const int code = InterruptAt(p, GetParam(), [&](const std::string& screen) {
        EXPECT_NE(screen.find("saved to " + backup), std::string::npos)
            << "the backup was not named before the first write:\n"
            << screen;
    });
    EXPECT_EQ(code, 130) << p.output();
    EXPECT_EQ(Count(p.output(), "interrupted: finishing the CD update first"), 1u) << p.output();
    const std::string exported = (dir() / "cd.img").string();
    ASSERT_EQ(RunProgram(KvxsimProgram(), {"export", machine(), "--cd", exported}), 0);
    const std::string image = ReadTextFile(iso);
    EXPECT_TRUE(ReadTextFile(exported).substr(0, image.size()) == image) << "the CD is not new";
    EXPECT_TRUE(std::filesystem::exists(backup));
}

INSTANTIATE_TEST_SUITE_P(Writes, KvxInterruptedCdUpdate, ::testing::Values(1, 40, 120));

class KvxInterruptedReset : public KvxInterrupted {};

// 1: the password store; 300 and 900: the erase of the secure partition.
TEST_P(KvxInterruptedReset, FinishesWithTheNewPasswordAndAFreshPartition) {
    PtyProgram p(KvxProgram(), {"--config", config(), "reset", "--yes", "--hint", "typed hint"},
                 {"KVX_SIM=" + machine()});
    ASSERT_TRUE(p.WaitFor("New password:")) << p.output();
    p.Send("Tipp1234\n");
    ASSERT_TRUE(p.WaitFor("Confirm new password:")) << p.output();
    p.Send("Tipp1234\n");
    const int code = InterruptAt(p, GetParam(), [](const std::string&) {});
    EXPECT_EQ(code, 130) << p.output();
    EXPECT_EQ(Count(p.output(), "interrupted: finishing the reset"), 1u) << p.output();
    EXPECT_TRUE(OpensWith("Tipp1234"));
    EXPECT_FALSE(OpensWith(kPassword));
    ExpectPartitionTable();
}

INSTANTIATE_TEST_SUITE_P(Writes, KvxInterruptedReset, ::testing::Values(1, 300, 900));

// Before the first write an interrupt ends kvx at once, and nothing was written.
TEST_F(KvxInterrupted, BeforeTheFirstWriteCtrlCEndsAtOnce) {
    PtyProgram p(KvxProgram(), {"--config", config(), "reset", "--hint", "typed hint"},
                 {"KVX_SIM=" + machine()});
    ASSERT_TRUE(p.WaitFor("[y/N]")) << p.output();
    p.Send(kCtrlC);
    EXPECT_EQ(p.WaitExit(), 130) << p.output();
    EXPECT_TRUE(OpensWith(kPassword));
}

// One progress bar: from 0 to 100 without going back, a newline at its end.
TEST_F(KvxInterrupted, OneBarThatOnlyRises) {
    const std::string iso = MakeIso("new.iso", "new CD content\n");
    PtyProgram p(KvxProgram(), {"--config", config(), "cd-update", iso}, {"KVX_SIM=" + machine()});
    ASSERT_EQ(p.WaitExit(kRunMs), 0) << p.output();
    const std::string& screen = p.output();
    const std::vector<int> percents = BarPercents(screen, "Updating CD");
    ASSERT_GE(percents.size(), 2u) << screen;
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end())) << screen;
    EXPECT_EQ(percents.back(), 100) << screen;
    // One bar, redrawn in place: no line ends between its first and its last drawing.
    const std::size_t first = screen.find("Updating CD [");
    const std::size_t last = screen.rfind("Updating CD [");
    EXPECT_EQ(screen.substr(first, last - first).find('\n'), std::string::npos) << screen;
    // The bar's line ends before the report starts.
    EXPECT_NE(screen.find("100%"), std::string::npos);
    EXPECT_NE(screen.find("\r\ndevice:", screen.rfind("100%")), std::string::npos) << screen;
    // The temporary backup went once the new CD was verified.
    const std::regex saved(R"(saved to (\S+\.iso))");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(screen, m, saved)) << screen;
    EXPECT_FALSE(std::filesystem::exists(m[1].str()));
}

// A read of a whole 2 GB medium streams: its peak memory, as the system counts it, stays small.
TEST_F(KvxDevice, ReadOfAWholeTwoGigabyteMediumInLittleMemory) {
    if (!HaveTool("/usr/bin/time")) {
        GTEST_SKIP() << "/usr/bin/time is missing (Debian package time)";
    }
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's shadow memory and quarantine are no measure of kvx's own";
#endif
    std::filesystem::remove_all(machine());
    Make({"--size-mb", "2048", "--password", kPassword, "--hint", kHint});
    const std::string sectors = std::to_string(2048u * 2048u);
    std::string output;
    ASSERT_EQ(Shell("KVX_SIM='" + machine() + "' /usr/bin/time -v '" + KvxProgram().string() +
                        "' --config '" + config() + "' --json read 0 " + sectors + " /dev/null",
                    &output),
              0)
        << output;
    std::smatch m;
    ASSERT_TRUE(
        std::regex_search(output, m, std::regex(R"(Maximum resident set size \(kbytes\): (\d+))")))
        << output;
    EXPECT_LT(std::stol(m[1].str()), 32 * 1024) << output;
    EXPECT_NE(output.find("\"count\":" + sectors), std::string::npos) << output;
}

}  // namespace
}  // namespace kvx::test

#endif  // _WIN32
