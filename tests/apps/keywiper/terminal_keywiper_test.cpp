// Keywiper in a terminal. In the test process: the terminal view over a console the test types
// on, with the real library and the emulated device, shows the progress bar moving while the
// device is formatted. As a program: the terminal Keywiper under the product prefix ACME, copied
// with the library and the configuration file onto the emulated device's CD and started in a
// pseudo-terminal, resets the device, and finishes a reset that a signal interrupts.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <deque>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "apps/keywiper/progress_targets.h"
#include "common/terminal_view.h"
#include "frame/device_state.h"
#include "sim/bridge/provision.h"
#include "support/device_fixture.h"
#include "support/pty_program.h"
#include "support/write_watch.h"
#include "tests/apps/keywiper/keywiper_fixture.h"
#include "tests/media/media_test_util.h"

namespace kvx::test {
namespace {

using namespace keywiper;

// Typing that waits for the screen: each step's keys arrive once its text has been shown since
// the previous step. The clock moves only while the view waits for a key.
class TypingConsole final : public ui::Console {
  public:
    struct Step {
        std::string waitFor;
        std::string keys;
    };
    explicit TypingConsole(std::vector<Step> steps) : steps_(steps.begin(), steps.end()) {}

    std::optional<int> ReadByte(int timeoutMs) override {
        if (!steps_.empty() && output_.find(steps_.front().waitFor, mark_) != std::string::npos) {
            mark_ = output_.size();
            pending_ += steps_.front().keys;
            steps_.pop_front();
        }
        if (!pending_.empty()) {
            const int b = static_cast<unsigned char>(pending_.front());
            pending_.erase(0, 1);
            return b;
        }
        // Nothing more to type and nothing happening: the user has gone.
        if (++idle_ > 100000) {
            return ui::kEndOfInput;
        }
        now_ += static_cast<std::uint64_t>(std::max(timeoutMs, 0));
        return std::nullopt;
    }
    void Sleep(int ms) override { now_ += static_cast<std::uint64_t>(std::max(ms, 0)); }
    void Write(std::string_view utf8) override { output_ += utf8; }
    std::uint64_t NowMs() override { return now_; }
    bool IsTerminal() const override { return false; }

    const std::string& output() const { return output_; }
    bool typedAll() const { return steps_.empty() && pending_.empty(); }

  private:
    std::deque<Step> steps_;
    std::string pending_;
    std::string output_;
    std::size_t mark_ = 0;
    std::uint64_t now_ = 1000;
    int idle_ = 0;
};

#ifndef _WIN32  // the progress reaches the view there only through real windows
// The percentages the progress bar showed, in the order drawn.
std::vector<int> BarPercents(const std::string& screen) {
    // The percentage label drawn under the bar, on a line of its own.
    static const std::regex bar(R"(\n  (\d+) %\r?\n)");
    std::vector<int> seen;
    for (auto it = std::sregex_iterator(screen.begin(), screen.end(), bar);
         it != std::sregex_iterator(); ++it) {
        seen.push_back(std::stoi((*it)[1].str()));
    }
    return seen;
}
#endif

const std::vector<TypingConsole::Step> kResetKeys = {
    {"STOP! RESETTING THE PASSWORD", "\x1br"},  // Alt+R: Reset Password
    {"To reset your password", "Neu-Pass9\tNeu-Pass9\twet weather\r"},
    {"Warning 1 of 3", "y"},
    {"Warning 2 of 3", "y"},
    {"Warning 3 of 3", "y"},
    {"Password reset completed successfully.", "\r"},
};

TEST(TerminalKeywiper, ProgressBarMovesWhileTheDeviceIsFormatted) {
    DeviceFixture dev(SecureLayout(sim::Media::kHdd, 40, false));
    const std::filesystem::path cd = dev.machine().dir() / "cd";
    std::filesystem::create_directories(cd);
    std::filesystem::copy_file(dev.ConfigFile(), cd / "TPBKVX.INI");
    dev.platform().moduleFileName = (cd / "TPBPRT.EXE").u16string();

    TypingConsole console(kResetKeys);
    ui::ResourceStrings strings(KeywiperStrings());
    ui::TerminalView view(console, dev.host(), strings);
    LinkedLibrary library;
    FakeLoader loader(&library);
    CKEYWIPERApp app(dev.host(), view, loader, strings);
    app.session().pump = EventPassPump(view);
    EXPECT_EQ(app.Run(), Outcome::kDone);
    EXPECT_TRUE(console.typedAll()) << console.output();

    const std::string& screen = console.output();
    const std::size_t started = screen.find("Warning 3 of 3");
    const std::size_t done = screen.find("Password reset completed successfully.");
    ASSERT_NE(started, std::string::npos);
    ASSERT_NE(done, std::string::npos);
    EXPECT_NE(screen.find("Writing the file system into Secure partition...", started),
              std::string::npos);
#ifndef _WIN32  // there the library's progress goes to real windows
    // Drawn between the last warning and the final message: a bar that moves, and only forward
    // within each phase (erase, then file system).
    const std::vector<int> during = BarPercents(screen.substr(started, done - started));
    ASSERT_GE(during.size(), 10u) << screen.substr(started, 4000);
    EXPECT_EQ(
        std::count_if(during.begin(), during.end(), [](int p) { return p > 0 && p < 100; }) > 5,
        true);
    int falls = 0;
    for (std::size_t i = 1; i < during.size(); ++i) {
        falls += during[i] < during[i - 1] ? 1 : 0;
    }
    EXPECT_LE(falls, 1);
    EXPECT_EQ(during.back(), 100);
    EXPECT_NE(screen.find("\n  50 %\n", started), std::string::npos);
    // One percentage: the bar itself carries no number.
    EXPECT_EQ(screen.find("] 50 %", started), std::string::npos);
#endif
    // The password never reached the screen.
    EXPECT_EQ(screen.find("Neu-Pass9"), std::string::npos);
}

#ifndef _WIN32

// The terminal Keywiper under `prefix` on the CD of a device with the AES engine, beside its
// library and a configuration file naming the device; returns the program. The instance marker is
// per name and drive: tests that may run side by side take prefixes of their own, or the later
// program ends at once, silently, as a second instance does.
std::filesystem::path StageKeywiper(SimMachine& machine, const std::string& prefix) {
    machine.AddDevice([](sim::BridgeState& s) { s.aesEngine = true; });
    EXPECT_FALSE(sim::Provision(machine.dir(), 0, u"Secret42", u"the usual one").has_value());
    const std::filesystem::path build = TestProgram().parent_path().parent_path();
    const std::filesystem::path cd = machine.dir() / "cd";
    std::filesystem::create_directories(cd);
    std::filesystem::copy_file(build / "apps" / "keywiper" / "keywiper", cd / (prefix + "PRT.EXE"));
    std::filesystem::copy_file(build / "lib" / "libkvx.so", cd / (prefix + "KVX.DLL"));
    const sim::BridgeState s = machine.State();
    std::ofstream(cd / (prefix + "KVX.INI"), std::ios::binary)
        << "[VENDOR]\r\nVENDORSTR0=" << s.vendor << "\r\nPRODUCTSTR0=" << s.product
        << "\r\nSECVENDORSTR0=" << s.secVendor << "\r\nSECPRODUCTSTR0=" << s.secProduct
        << "\r\nVID0=0x1209\r\nPID0=0x0001\r\nSecure Volume Label=ACME SAFE\r\n";
    return cd / (prefix + "PRT.EXE");
}

// Types a reset to the password "Neu-Pass9" up to the last of the three warnings, and answers it.
void TypeReset(PtyProgram& keywiper) {
    ASSERT_TRUE(keywiper.started());
    ASSERT_TRUE(keywiper.WaitFor("STOP! RESETTING THE PASSWORD")) << keywiper.output();
    ASSERT_TRUE(keywiper.WaitFor("the usual one")) << keywiper.output();
    keywiper.Send("\x1br");
    ASSERT_TRUE(keywiper.WaitFor("To reset your password")) << keywiper.output();
    keywiper.Send("Neu-Pass9\tNeu-Pass9\twet weather\r");
    for (const char* warning : {"Warning 1 of 3", "Warning 2 of 3", "Warning 3 of 3"}) {
        ASSERT_TRUE(keywiper.WaitFor(warning)) << keywiper.output();
        keywiper.Send("y");
    }
}

// The reset is whole: after a replug "Neu-Pass9" opens the device and "Secret42" does not, and the
// secure partition holds a clean FAT file system with the configured label.
void ExpectWholeReset(const SimMachine& machine, const std::filesystem::path& program) {
    EXPECT_FALSE(PasswordOpens(machine, program, 'E', u"Secret42"));
    EXPECT_TRUE(PasswordOpens(machine, program, 'E', u"Neu-Pass9"));
    EXPECT_TRUE(machine.State().secureOpen);
    EXPECT_EQ(ReadTextFile(machine.Device().log).find("Neu-Pass9"), std::string::npos);
    ScratchDir out;
    const auto exported = out.path() / "secure.img";
    ASSERT_EQ(
        RunProgram(KvxsimProgram(), {"export", machine.DirText(), "--secure", exported.string()}),
        0);
    if (HaveTool("fsck.fat") && HaveTool("fatlabel")) {
        const std::string part = ToolPath(PartitionFile(exported, out.path() / "part.img"));
        std::string text;
        EXPECT_EQ(Shell("fsck.fat -n '" + part + "'", &text), 0) << text;
        EXPECT_EQ(Shell("fatlabel '" + part + "'", &text), 0) << text;
        EXPECT_EQ(text, "ACME SAFE\n");
    }
}

TEST(TerminalKeywiper, ProgramResetsTheDevice) {
    SimMachine machine;
    const std::filesystem::path program = StageKeywiper(machine, "ACME");
    PtyProgram keywiper(program, {}, {"KVX_SIM=" + machine.DirText()});
    TypeReset(keywiper);
    ASSERT_TRUE(keywiper.WaitFor("Password reset completed successfully.", 60000))
        << keywiper.output();
    {
        // The library the program loaded drove the program's progress bar to the end.
        const std::string& screen = keywiper.output();
        const std::size_t started = screen.find("Warning 3 of 3");
        const std::vector<int> during = BarPercents(screen.substr(started));
        EXPECT_GT(std::count_if(during.begin(), during.end(), [](int p) { return p > 0; }), 3)
            << screen.substr(started, 4000);
        EXPECT_NE(std::find(during.begin(), during.end(), 100), during.end());
    }
    // While the last message is up, the new password is nowhere in the program.
    std::uint64_t scanned = 0;
    EXPECT_FALSE(MemoryHolds(keywiper.pid(), "Neu-Pass9", &scanned));
    EXPECT_FALSE(MemoryHolds(keywiper.pid(), Utf16Le("Neu-Pass9"), &scanned));
    EXPECT_GT(scanned, 4u << 20);
    EXPECT_TRUE(MemoryHolds(keywiper.pid(), Utf16Le("Password reset completed")));
    keywiper.Send("\r");
    EXPECT_EQ(keywiper.WaitExit(), 0) << keywiper.output();
    EXPECT_EQ(keywiper.output().find("Neu-Pass9"), std::string::npos);
    ExpectWholeReset(machine, program);
}

// The terminal closed (SIGHUP), a polite kill (SIGTERM) or Ctrl-C in the middle of the reset: the
// program says once that it finishes first, finishes, and only then ends as the signal ends it (a
// typed Ctrl-C is a key there, which the busy dialog ignores). The device is wholly reset.
TEST(TerminalKeywiper, ASignalDuringTheResetWaitsForItsEnd) {
    for (const int signal : {SIGHUP, SIGTERM}) {
        SCOPED_TRACE(signal);
        SimMachine machine;
        const std::filesystem::path program =
            StageKeywiper(machine, "W" + std::to_string(getpid()));
        // Slow writes: the reset outlasts the signal on any machine.
        ASSERT_EQ(RunProgram(KvxsimProgram(), {"fault", machine.DirText(), "slow", "write",
                                               "--count", "1000000", "--value", "2"}),
                  0);
        PtyProgram keywiper(program, {}, {"KVX_SIM=" + machine.DirText()});
        WriteWatch watch(machine.Device().log.string());
        TypeReset(keywiper);
        // In the erase, well past the new password.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (watch.Writes() < 200 && std::chrono::steady_clock::now() < end) {
            keywiper.WaitFor("\x01 never", 5);
        }
        ASSERT_GE(watch.Writes(), 200) << keywiper.output();
        keywiper.Send("\x03");
        ASSERT_EQ(kill(keywiper.pid(), signal), 0);
        ASSERT_EQ(kill(keywiper.pid(), signal), 0);  // a second one changes nothing
        EXPECT_EQ(keywiper.WaitExit(60000), 128 + signal) << keywiper.output();
        const std::string& screen = keywiper.output();
        const std::string notice = "keywiper: interrupted: finishing the reset first";
        EXPECT_NE(screen.find(notice), std::string::npos) << screen;
        EXPECT_EQ(screen.find(notice), screen.rfind(notice)) << screen;
        ExpectWholeReset(machine, program);
    }
}

#endif  // _WIN32

}  // namespace
}  // namespace kvx::test
