// kvx end to end: the program against emulated devices made by the kvxsim program. Its JSON is
// read with a JSON parser, the device's state with `kvxsim info` and its plaintext with
// `kvxsim export`, so nothing here leans on kvx's own code.
#ifndef _WIN32

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/outside_tools.h"
#include "support/pty_program.h"
#include "support/sim_machine.h"
#include "support/test_host.h"
#include "tools/kvx_device.h"
#include "tools/kvx_run.h"

namespace kvx::test {
namespace {

// The JSON of `status` and `devices` is checked field by field against what the emulator itself
// reports through Info(), which gives text values.
TEST_F(KvxDevice, StatusAndDevicesAgreeWithTheEmulator) {
    const auto info = Info();
    const KvxRun status = Kvx({"--json", "status"});
    ASSERT_EQ(status.code, 0) << status.err;
    const auto j = status.Json();
    EXPECT_EQ(j["command"], "status");
    EXPECT_EQ(j["device"], info.at("cd_letter"));
    EXPECT_EQ(j["password_protected"], info.at("password_set") == "yes");
    EXPECT_EQ(j["open"], info.at("secure_open") == "yes");
    EXPECT_EQ(j["media"], info.at("media"));
    // verify_count is an integer in the JSON but text in Info(), so it is compared as its decimal
    // string.
    EXPECT_EQ(std::to_string(j["verify_count"].get<int>()), info.at("verify_count"));

    const KvxRun devices = Kvx({"--json", "devices"});
    ASSERT_EQ(devices.code, 0) << devices.err;
    const auto d = devices.Json();
    // The fixture's machine holds a single device here, and it is still locked, so `open` is
    // false.
    ASSERT_EQ(d["devices"].size(), 1u);
    EXPECT_EQ(d["devices"][0]["cd"], info.at("cd_letter"));
    EXPECT_EQ(d["devices"][0]["vendor"], info.at("vendor"));
    EXPECT_EQ(d["devices"][0]["product"], info.at("product"));
    EXPECT_EQ(d["devices"][0]["chip"], info.at("chip"));
    EXPECT_EQ(d["devices"][0]["open"], false);
}

// Two devices of the same kind: each lists only the secure unit on its own USB instance.
TEST_F(KvxDevice, DevicesPairEachSecureUnitWithItsOwnDevice) {
    // A second device with its own serial and letters G and H joins the fixture's one; the login
    // with `--device G` opens only that device.
    Make({"--password", kPassword, "--serial", "KVXSIM000777", "--cd-letter", "G", "--sec-letter",
          "H"});
    const KvxRun login =
        Kvx({"--device", "G", "--password-stdin", "login"}, std::string(kPassword) + "\n");
    ASSERT_EQ(login.code, 0) << login.err;
    const KvxRun r = Kvx({"--json", "devices"});
    ASSERT_EQ(r.code, 0) << r.err;
    const auto j = r.Json();
    // Devices are keyed by CD letter so the list's order does not matter; two devices with the
    // same letter would collapse into one entry and fail the size check.
    std::map<std::string, nlohmann::json> byCd;
    for (const auto& device : j["devices"]) {
        byCd[device["cd"]] = device["secure_units"];
    }
    ASSERT_EQ(byCd.size(), 2u) << r.out;
    EXPECT_EQ(byCd["G"], nlohmann::json::array({"H"}));
    // E is the fixture's device, which stays locked and so lists no secure unit.
    EXPECT_EQ(byCd["E"], nlohmann::json::array());
    // The top-level secure_units lists the open units of all devices together.
    EXPECT_EQ(j["secure_units"], nlohmann::json::array({"H"}));
}

TEST_F(KvxDevice, CapacityAndHintAsJsonAndAsText) {
    const auto info = Info();
    const KvxRun capacity = Kvx({"--json", "capacity"});
    ASSERT_EQ(capacity.code, 0) << capacity.err;
    // medium_mb is compared as text with the emulator's size_mb.
    EXPECT_EQ(std::to_string(capacity.Json()["medium_mb"].get<int>()), info.at("size_mb"));
    const KvxRun hint = Kvx({"--json", "hint"});
    ASSERT_EQ(hint.code, 0) << hint.err;
    EXPECT_EQ(hint.Json()["hint"], kHint);
    const KvxRun text = Kvx({"hint"});
    ASSERT_EQ(text.code, 0) << text.err;
    // Without --json the same hint must appear in the key and value lines of plain output.
    EXPECT_EQ(KeyValueLines(text.out)["hint"], kHint);
}

TEST_F(KvxDevice, WrongPasswordExitsThreeAndTheRightOneOpens) {
    // The counter is read before the attempt: after a refusal it must be lower, and stderr must
    // name one less, so with 10 before the text is "wrong password, 9 tries left".
    const int before = std::stoi(Info().at("verify_count"));
    const KvxRun wrong = Kvx({"--json", "--password-stdin", "login"}, "Falsch123\n");
    EXPECT_EQ(wrong.code, 3) << wrong.err;
    const auto j = wrong.Json();
    EXPECT_EQ(j["ok"], false);
    EXPECT_EQ(j["error"]["code"], 25);
    EXPECT_EQ(j["error"]["name"], "kErrPasswordRefused");
    // The count in the JSON is the one left after the failure, as the emulator shows it.
    EXPECT_EQ(std::to_string(j["verify_count"].get<int>()), Info().at("verify_count"));
    EXPECT_LT(j["verify_count"].get<int>(), before);
    EXPECT_NE(wrong.err.find("wrong password, " + std::to_string(before - 1) + " tries left"),
              std::string::npos)
        << wrong.err;
    EXPECT_EQ(Info().at("secure_open"), "no");

    const KvxRun right =
        Kvx({"--json", "--password-stdin", "login"}, std::string(kPassword) + "\n");
    ASSERT_EQ(right.code, 0) << right.err;
    EXPECT_EQ(right.Json()["open"], true);
    EXPECT_EQ(Info().at("secure_open"), "yes");

    // Locking again is checked through the emulator, not through kvx's own answer.
    const KvxRun lock = Kvx({"--json", "lock"});
    ASSERT_EQ(lock.code, 0) << lock.err;
    EXPECT_EQ(Info().at("secure_open"), "no");
}

// Each case must end with its usage (2) or no-device (4) exit code and a message on stderr;
// afterwards the device must be as before.
TEST_F(KvxDevice, BadInputIsAUsageErrorAndTouchesNothing) {
    struct Case {
        std::vector<std::string> args;
        std::string input;
        int code;
    };
    const std::vector<Case> cases = {
        {{"frobnicate"}, "", 2},
        {{"--device", "77", "status"}, "", 2},
        {{"--device", "Q", "status"}, "", 4},
        {{"login"}, "", 2},                                   // no terminal, no --password-stdin
        {{"--password-stdin", "login"}, "abc\n", 2},          // too short
        {{"--password-stdin", "login"}, "abcdefghijk\n", 2},  // too long
        {{"--password-stdin", "login"}, "", 2},               // input ended
        {{"--password-stdin", "reset", "--hint", "a new hint"}, "Neu12345\nNeu12345\n", 2},
        {{"--password-stdin", "passwd", "--hint", "hmm"}, "Wolbt3Esq\nKbq83765\nFpo47250\n", 2},
        {{"cd-update", "/nonexistent/image.iso"}, "", 2},
        {{"read", "0", "0", "/tmp/unused"}, "", 2},
    };
    // The snapshot is taken once, before all cases run.
    const auto infoBefore = Info();
    for (const Case& c : cases) {
        const KvxRun r = Kvx(c.args, c.input);
        EXPECT_EQ(r.code, c.code) << testing::PrintToString(c.args) << "\n" << r.err;
        EXPECT_FALSE(r.err.empty()) << testing::PrintToString(c.args);
    }
    const auto infoAfter = Info();
    // An unchanged verify_count shows no case reached a password check; a stored password that
    // still opens shows nothing was reset or changed.
    EXPECT_EQ(infoAfter.at("verify_count"), infoBefore.at("verify_count"));
    EXPECT_EQ(infoAfter.at("password_stored"), "yes");
    EXPECT_TRUE(OpensWith(kPassword));
}

// Emptying the machine directory leaves no devices at all. Both commands must exit 4 and still
// print JSON that repeats the exit code inside its error.
TEST_F(KvxDevice, NoDeviceExitsFour) {
    std::filesystem::remove_all(machine());
    std::filesystem::create_directories(machine());
    for (const char* command : {"status", "devices"}) {
        const KvxRun r = Kvx({"--json", command});
        EXPECT_EQ(r.code, 4) << command << ": " << r.err;
        EXPECT_EQ(r.Json()["error"]["exit_code"], 4);
    }
}

TEST_F(KvxDevice, PasswdChangesThePasswordAndHint) {
    // The three input lines are the current password, the new one and its confirmation.
    const KvxRun r = Kvx({"--json", "--password-stdin", "passwd", "--hint", "a new hint"},
                         std::string(kPassword) + "\nNeu12345\nNeu12345\n");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.Json()["password_changed"], true);
    EXPECT_FALSE(OpensWith(kPassword));
    EXPECT_TRUE(OpensWith("Neu12345"));
    EXPECT_EQ(Kvx({"--json", "hint"}).Json()["hint"], "a new hint");

    // A wrong current password changes nothing.
    Replug();
    // After a Replug, a wrong current password must exit 3 and leave the previous change in place.
    const KvxRun wrong =
        Kvx({"--password-stdin", "passwd"}, "Falsch12\nOther123\nOther123\nhint text\n");
    EXPECT_EQ(wrong.code, 3) << wrong.err;
    EXPECT_TRUE(OpensWith("Neu12345"));
}

TEST_F(KvxDevice, ResetWithYesFromAScriptStoresTheNewPasswordAndFormats) {
    // The input lines are the new password, its confirmation and the hint; --yes stands in for the
    // questions asked on a terminal.
    const KvxRun r = Kvx({"--json", "--password-stdin", "reset", "--yes"},
                         "Frisch123\nFrisch123\nnew device hint\n");
    ASSERT_EQ(r.code, 0) << r.err;
    const auto j = r.Json();
    EXPECT_EQ(j["password_changed"], true);
    EXPECT_EQ(j["formatted"], true);
    // Not a terminal: no progress drawn.
    EXPECT_EQ(r.err.find('%'), std::string::npos) << r.err;
    EXPECT_TRUE(OpensWith("Frisch123"));
    EXPECT_FALSE(OpensWith(kPassword));
    // The reset must also have written a fresh partition table, as the fixture's check sees it.
    ExpectPartitionTable();
}

TEST_F(KvxDevice, FormatNeedsYesWithoutATerminal) {
    // Without --yes the format is refused with 2 on a locked device and again after the login.
    EXPECT_EQ(Kvx({"format"}).code, 2);
    // A locked device is formatted only after a login (a reset is for a forgotten password).
    ASSERT_EQ(Kvx({"--password-stdin", "login"}, std::string(kPassword) + "\n").code, 0);
    EXPECT_EQ(Kvx({"format"}).code, 2);
    const KvxRun r = Kvx({"--json", "format", "--yes"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.Json()["formatted"], true);
    // The format runs only after the login, yet the password survives it.
    EXPECT_TRUE(OpensWith(kPassword));  // a format keeps the password
}

TEST_F(KvxDevice, ReadCopiesMediumSectorsToAFile) {
    // Something recognisable on the medium, written straight into the emulator's image.
    const auto info = Info();
    const std::string medium = machine() + "/devices/0/medium.img";
    // Byte i is i*7+3 cut to a char (byte 1 is 10, byte 40 wraps from 283 to 27), so no sector
    // repeats another.
    std::string pattern(1024, '\0');
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        pattern[i] = static_cast<char>(i * 7 + 3);
    }
    {
        std::fstream f(medium, std::ios::binary | std::ios::in | std::ios::out);
        // Offset 512 * 100 is where sector 100 begins, so `read 100 2` must return exactly these
        // 1024 bytes.
        f.seekp(512 * 100);
        f.write(pattern.data(), static_cast<std::streamsize>(pattern.size()));
    }
    const std::string out = (dir() / "sectors.bin").string();
    const KvxRun r = Kvx({"--json", "read", "100", "2", out});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.Json()["count"], 2);
    EXPECT_EQ(ReadTextFile(out), pattern);
}

// Runs without the fixture: a fresh machine with the AES engine in a scratch directory, reached
// through KVX_SIM and the example configuration.
TEST(KvxHidden, WriteThenReadTheHiddenArea) {
    ScratchDir scratch;
    const std::string machine = (scratch.path() / "m").string();
    ASSERT_EQ(RunProgram(KvxsimProgram(), {"create", machine, "--aes-engine", "yes", "--password",
                                           kPassword, "--hint", kHint}),
              0);
    const std::string config = (scratch.path() / "c.ini").string();
    std::filesystem::copy_file(std::filesystem::path(KVX_SOURCE_DIR) / "examples" / "KVX.INI",
                               config);
    const std::string in = (scratch.path() / "in.bin").string();
    const std::string back = (scratch.path() / "back.bin").string();
    // 1536 bytes are three 512-byte sectors; i % 251 repeats every 251 bytes, so no sector is a
    // copy of another.
    std::string data(1536, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<char>(i % 251);
    }
    std::ofstream(in, std::ios::binary) << data;
    const std::vector<std::string> env{"KVX_SIM=" + machine};
    const KvxRun w =
        RunWith(KvxProgram(), {"--config", config, "--json", "hidden", "write", "4", in}, "", env);
    ASSERT_EQ(w.code, 0) << w.err;
    // The write reports three sectors, and reading three from sector 4 must give the same bytes
    // back.
    EXPECT_EQ(nlohmann::json::parse(w.out)["count"], 3);
    const KvxRun r = RunWith(
        KvxProgram(), {"--config", config, "hidden", "read", "4", back, "--count", "3"}, "", env);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(ReadTextFile(back), data);
}

TEST_F(KvxDevice, CdUpdateWritesTheImageAndKeepsTheBackup) {
    const std::string iso = MakeIso("new.iso", "new CD content\n");
    const std::string backup = (dir() / "old.iso").string();
    const KvxRun r = Kvx({"--json", "cd-update", iso, "--backup", backup});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.Json()["updated"], true);
    EXPECT_TRUE(std::filesystem::exists(backup));
    // kvxsim exports the CD area; only its first image-sized bytes are compared, as the area can
    // be longer than the ISO.
    const std::string exported = (dir() / "cd.img").string();
    ASSERT_EQ(RunProgram(KvxsimProgram(), {"export", machine(), "--cd", exported}), 0);
    const std::string image = ReadTextFile(iso);
    EXPECT_EQ(ReadTextFile(exported).substr(0, image.size()), image);

    // After the update the CD flag is set and the password still opens the secure area.
    const KvxRun flag = Kvx({"--json", "cd-flag"});
    ASSERT_EQ(flag.code, 0) << flag.err;
    EXPECT_EQ(flag.Json()["cd_flag"], true);
    EXPECT_TRUE(OpensWith(kPassword));
}

TEST_F(KvxDevice, NothingSecretInTheLogOrTheArguments) {
    const std::string log = (dir() / "kvx-log.ini").string();
    const KvxRun r =
        Kvx({"--log", log, "--password-stdin", "login"}, std::string(kPassword) + "\n");
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string text = ReadTextFile(log);
    // This search only shows the log was written at all; the password must appear in it neither as
    // its bytes nor encoded as UTF-16LE.
    EXPECT_NE(text.find("QDASHA2Auth"), std::string::npos) << "the log was written";
    EXPECT_EQ(text.find(kPassword), std::string::npos);
    EXPECT_EQ(text.find(Utf16Le(kPassword)), std::string::npos);
}

// Under a pseudo-terminal: passwords typed without echo, the three questions, and a moving
// progress bar; the program's arguments never hold the password. With the AES engine the reset
// erases nothing (a new key hides the old partition): the file system pass alone fills the bar.
TEST_F(KvxDevice, InteractiveResetAsksThreeTimesAndShowsProgress) {
    // The first round uses the fixture's device without the engine; the second builds a new
    // machine with the AES engine in its place.
    for (const bool engine : {false, true}) {
        SCOPED_TRACE(engine ? "AES engine" : "no engine");
        if (engine) {
            std::filesystem::remove_all(machine());
            Make({"--password", kPassword, "--hint", kHint, "--aes-engine", "yes"});
        }
        SlowWrites(1);  // the bar lives long enough to show its rate
        PtyProgram p(KvxProgram(), {"--config", config(), "reset", "--hint", "typed hint"},
                     {"KVX_SIM=" + machine()});
        ASSERT_TRUE(p.started());
        // Each of the three confirmation questions is answered with y.
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(p.WaitFor("[y/N]")) << p.output();
            p.Send("y\n");
        }
        ASSERT_TRUE(p.WaitFor("New password:")) << p.output();
        p.Send("Tipp1234\n");
        ASSERT_TRUE(p.WaitFor("Confirm new password:")) << p.output();
        p.Send("Tipp1234\n");
        // /proc/<pid>/cmdline holds the running program's arguments, so the typed password must
        // not show there.
        const std::string cmdline = ReadTextFile("/proc/" + std::to_string(p.pid()) + "/cmdline");
        EXPECT_EQ(cmdline.find("Tipp1234"), std::string::npos);
        ASSERT_EQ(p.WaitExit(60000), 0) << p.output();
        const std::string& screen = p.output();
        // The screen holds all the terminal received, so the typed password must never have been
        // echoed.
        EXPECT_EQ(screen.find("Tipp1234"), std::string::npos) << "echoed: " << screen;
        // Collects each percentage after "Formatting [...]": a screen with "Formatting [##..]
        // 40%" gives 40.
        const std::vector<int> percents = BarPercents(screen, "Formatting");
        // The percentage moves up to 100, through the bar's upper half: the last pass takes
        // the bar there whether or not an erase pass came first.
        ASSERT_GE(percents.size(), 3u) << screen;
        EXPECT_LT(percents.front(), 50) << screen;
        EXPECT_EQ(percents.back(), 100) << screen;
        EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end())) << screen;
        EXPECT_TRUE(std::any_of(percents.begin(), percents.end(), [](int at) {
            return at >= 60 && at < 100;
        })) << screen;
        // The bar's line must also carry the word "left".
        EXPECT_NE(screen.find("left"), std::string::npos) << screen;
        EXPECT_TRUE(OpensWith("Tipp1234"));
    }
}

// Answering n to the second question ends the reset with 2, and the old password still opens.
TEST_F(KvxDevice, InteractiveResetStopsAtANo) {
    PtyProgram p(KvxProgram(), {"--config", config(), "reset"}, {"KVX_SIM=" + machine()});
    ASSERT_TRUE(p.started());
    ASSERT_TRUE(p.WaitFor("[y/N]")) << p.output();
    p.Send("y\n");
    ASSERT_TRUE(p.WaitFor("[y/N]")) << p.output();
    p.Send("n\n");
    EXPECT_EQ(p.WaitExit(), 2) << p.output();
    EXPECT_TRUE(OpensWith(kPassword));
}

// Each command's help must exit 0 and name the command; the general help must list every global
// option.
TEST(KvxHelp, EveryCommandExplainsItsOptions) {
    for (const char* command : {"devices", "status", "capacity", "login", "lock", "hint", "passwd",
                                "reset", "format", "cd-update", "cd-flag", "hidden", "read"}) {
        std::string output;
        EXPECT_EQ(RunProgram(KvxProgram(), {command, "--help"}, &output), 0) << command;
        EXPECT_NE(output.find(command), std::string::npos) << output;
    }
    std::string output;
    EXPECT_EQ(RunProgram(KvxProgram(), {"--help"}, &output), 0);
    for (const char* option :
         {"--device", "--config", "--log", "--json", "--quiet", "--password-stdin"}) {
        EXPECT_NE(output.find(option), std::string::npos) << option;
    }
}

}  // namespace
}  // namespace kvx::test

#endif  // _WIN32
