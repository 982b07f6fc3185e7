// kvx tried with the mistakes people make, against emulated devices made by kvxsim: each mistake
// ends with its exit code and a message that says what was wrong, and the device (its medium,
// with the CD area, the password data block and the secure partition, and its hidden area) is
// byte for byte what it was. Then interruptions, a second program at once, and the memory a
// whole-medium read takes.
#ifndef _WIN32

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "support/outside_tools.h"
#include "support/pty_program.h"
#include "support/sim_machine.h"
#include "tools/kvx_device.h"
#include "tools/kvx_run.h"

namespace kvx::test {
namespace {

// Not in Windows-1252, the code page the emulated machine converts with.
constexpr char kCyrillicPassword[] = "Пароль1";
constexpr char kJapaneseHint[] = "日本語 hint";

class KvxMistakes : public KvxDevice {
  protected:
    std::string DeviceFile(const char* name) const { return machine() + "/devices/0/" + name; }
    // Everything the device keeps: the medium and the hidden area.
    std::string Snapshot() const {
        return ReadTextFile(DeviceFile("medium.img")) + ReadTextFile(DeviceFile("hidden.img"));
    }
    std::string WriteFile(const std::string& name, const std::string& bytes) const {
        const std::string path = (dir() / name).string();
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
};

struct Mistake {
    const char* what;
    std::vector<std::string> args;
    std::string input;
    int code;
    std::string message;  // a part of the message on stderr
};

TEST_F(KvxMistakes, EveryMistakeIsRefusedAndTheDeviceIsUnchanged) {
    const std::string iso = MakeIso("new.iso", "new CD content\n");
    const std::string isoBytes = ReadTextFile(iso);
    std::string output;
    ASSERT_EQ(
        Shell("gzip -k -c '" + iso + "' > '" + (dir() / "new.iso.gz").string() + "'", &output), 0);
    const std::string gz = (dir() / "new.iso.gz").string();
    std::string random(70000, '\0');
    for (std::size_t i = 0; i < random.size(); ++i) {
        random[i] = static_cast<char>((i * 2654435761u) >> 13);
    }
    const std::string noise = WriteFile("noise.bin", random);
    const std::string empty = WriteFile("empty.iso", "");
    const std::string cut = WriteFile("cut.iso", isoBytes.substr(0, isoBytes.size() / 2));
    const std::string important = WriteFile("important.txt", "keep me\n");
    const std::string folder = dir().string();
    const std::string damaged = WriteFile("damaged.ini", std::string("\x7f"
                                                                     "ELF\0\0\x01",
                                                                     7));
    const std::string blank = WriteFile("blank.ini", "  \n");
    const std::string wrong = WriteFile("wrong.ini", "[VENDOR]\nVENDORSTR0=KVXSIM\n");
    const std::string out = (dir() / "out.bin").string();
    const std::string pw = std::string(kPassword) + "\n";

    const std::vector<Mistake> mistakes = {
        {"a gzipped image", {"cd-update", gz}, "", 2, "starts with a gzip header"},
        {"a random file", {"cd-update", noise}, "", 2, "no primary volume descriptor"},
        {"an empty file", {"cd-update", empty}, "", 2, "is empty"},
        {"a directory as image", {"cd-update", folder}, "", 2, "is a directory"},
        {"half an image", {"cd-update", cut}, "", 2, "is cut short"},
        {"the image as its own backup",
         {"cd-update", iso, "--backup", iso},
         "",
         2,
         "is the image itself"},
        {"a backup over a file",
         {"cd-update", iso, "--backup", important},
         "",
         2,
         "exists already"},
        {"cd-flag with a new password, the current one wrong",
         {"--password-stdin", "cd-flag", "--with-password", "--hint", "a new hint"},
         "Falsch123\nNeu12345\nNeu12345\n",
         3,
         "wrong password, 4 tries left"},
        {"cd-flag with a new password, no current one",
         {"--password-stdin", "cd-flag", "--with-password", "--hint", "a new hint"},
         "",
         2,
         "no password given"},
        {"format of a locked device", {"format", "--yes"}, "", 2, "log in first"},
        {"a password outside the code page",
         {"--password-stdin", "passwd", "--hint", "a new hint"},
         pw + kCyrillicPassword + "\n" + kCyrillicPassword + "\n",
         2,
         "code page"},
        {"a hint outside the code page",
         {"--password-stdin", "passwd", "--hint", kJapaneseHint},
         pw + "Neu12345\nNeu12345\n",
         2,
         "code page"},
        {"a reset to a password outside the code page",
         {"--password-stdin", "reset", "--yes", "--hint", "a new hint"},
         std::string(kCyrillicPassword) + "\n" + kCyrillicPassword + "\n",
         2,
         "code page"},
        {"new passwords that differ",
         {"--password-stdin", "passwd", "--hint", "a new hint"},
         pw + "Neu12345\nNeu54321\n",
         2,
         "differ"},
        {"a read past the end",
         {"read", "0", "4294967295", out},
         "",
         2,
         "sector 131072 is past the end of the medium (last: 131071)"},
        {"a hidden write of a directory",
         {"hidden", "write", "0", folder},
         "",
         2,
         "is a directory"},
        {"a misspelt command", {"statuss"}, "", 2, "did you mean 'status'"},
    };
    const std::string before = Snapshot();
    const std::string hintBefore = Kvx({"hint"}).out;
    for (const Mistake& m : mistakes) {
        const KvxRun r = Kvx(m.args, m.input);
        EXPECT_EQ(r.code, m.code) << m.what << "\n" << r.err;
        EXPECT_NE(r.err.find(m.message), std::string::npos) << m.what << "\n" << r.err;
        // The user's words, not the catalogue's.
        EXPECT_EQ(r.err.find("kErr"), std::string::npos) << m.what << "\n" << r.err;
        EXPECT_EQ(r.err.find("QDA"), std::string::npos) << m.what << "\n" << r.err;
        // A wrong password costs a try; put the count back for the next case.
        if (m.code == 3) {
            EXPECT_TRUE(OpensWith(kPassword));
            ASSERT_EQ(Kvx({"lock"}).code, 0);
        }
        EXPECT_TRUE(Snapshot() == before) << m.what << ": the device changed";
        EXPECT_EQ(Info().at("secure_open"), "no") << m.what;
    }
    EXPECT_EQ(ReadTextFile(iso), isoBytes);
    EXPECT_EQ(ReadTextFile(important), "keep me\n");
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_EQ(Kvx({"hint"}).out, hintBefore);
    EXPECT_TRUE(OpensWith(kPassword));

    // Configuration files that cannot serve are named as what they are, not as a missing device.
    const std::vector<std::pair<std::string, std::string>> configs = {
        {damaged, "is damaged"},
        {blank, "is empty"},
        {wrong, "names no device model"},
        {folder, "is a directory"},
        {(dir() / "none.ini").string(), "does not exist"},
    };
    for (const auto& [file, words] : configs) {
        const KvxRun r = RunWith(KvxProgram(), {"--config", file, "--json", "status"}, "",
                                 {"KVX_SIM=" + machine()});
        EXPECT_EQ(r.code, 2) << file << "\n" << r.err;
        EXPECT_NE(r.err.find(words), std::string::npos) << r.err;
        EXPECT_EQ(r.Json()["error"]["exit_code"], 2);
    }
}

// --json: exactly one JSON object, whatever the outcome.
TEST_F(KvxMistakes, JsonIsOneObjectForEveryOutcome) {
    const std::vector<std::vector<std::string>> commands = {
        {"--json", "statuss"},
        {"--json"},
        {"--json", "read", "zero", "1", "x"},
        {"--json", "--device", "Q", "status"},
        {"--json", "status"},
        {"--json", "--password-stdin", "login"},
        {"--json", "--help"},
    };
    for (const auto& args : commands) {
        const KvxRun r = Kvx(args);
        nlohmann::json j;
        ASSERT_NO_THROW(j = r.Json()) << testing::PrintToString(args) << "\n" << r.out;
        EXPECT_TRUE(j.is_object());
        EXPECT_EQ(j["ok"].get<bool>(), r.code == 0) << r.out;
        if (r.code != 0) {
            EXPECT_EQ(j["error"]["exit_code"], r.code) << r.out;
        }
    }
}

TEST_F(KvxMistakes, AtNoTriesLeftOnlyAResetHelps) {
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(Kvx({"--password-stdin", "login"}, "Falsch123\n").code, 3);
    }
    // One try left: login warns before it asks.
    const KvxRun last = Kvx({"--password-stdin", "login"}, "Falsch123\n");
    EXPECT_NE(last.err.find("one try left"), std::string::npos) << last.err;
    EXPECT_EQ(Info().at("verify_count"), "0");
    // Now even the right password is refused, and every command that needs one says why.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--json", "--password-stdin", "login"},
             {"--json", "--password-stdin", "passwd", "--hint", "a new hint"},
             {"--json", "--password-stdin", "cd-flag", "--with-password", "--hint", "a hint"}}) {
        const KvxRun r = Kvx(args, std::string(kPassword) + "\nNeu12345\nNeu12345\n");
        EXPECT_EQ(r.code, 3) << r.err;
        EXPECT_NE(r.err.find("only `kvx reset` (which erases the secure partition) opens it"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.Json()["locked_out"], true);
    }
    EXPECT_EQ(Info().at("secure_open"), "no");
    const KvxRun reset = Kvx({"--password-stdin", "reset", "--yes", "--hint", "fresh start"},
                             "Frisch123\nFrisch123\n");
    ASSERT_EQ(reset.code, 0) << reset.err;
    EXPECT_TRUE(OpensWith("Frisch123"));
}

// passwd and cd-flag leave the device locked or open as they found it.
TEST_F(KvxMistakes, PasswordCommandsLeaveTheDeviceAsTheyFoundIt) {
    const KvxRun locked = Kvx({"--json", "--password-stdin", "passwd", "--hint", "a new hint"},
                              std::string(kPassword) + "\nNeu12345\nNeu12345\n");
    ASSERT_EQ(locked.code, 0) << locked.err;
    EXPECT_EQ(locked.Json()["open"], false);
    EXPECT_NE(locked.err.find("locked, as it was"), std::string::npos) << locked.err;
    EXPECT_EQ(Info().at("secure_open"), "no");

    ASSERT_TRUE(OpensWith("Neu12345"));
    const KvxRun open =
        Kvx({"--json", "--password-stdin", "cd-flag", "--with-password", "--hint", "flag hint"},
            "Neu12345\nNeu67890\nNeu67890\n");
    ASSERT_EQ(open.code, 0) << open.err;
    EXPECT_EQ(open.Json()["open"], true);
    EXPECT_EQ(Info().at("secure_open"), "yes");
    EXPECT_TRUE(OpensWith("Neu67890"));
}

// A secure partition too small for the format: the reset stops before the password is touched.
TEST_F(KvxMistakes, ResetOfAPartitionTooSmallChangesNothing) {
    std::filesystem::remove_all(machine());
    Make({"--password", kPassword, "--hint", kHint, "--secure-mb", "20"});
    const std::string before = Snapshot();
    const KvxRun r = Kvx({"--password-stdin", "reset", "--yes", "--hint", "a new hint"},
                         "Frisch123\nFrisch123\n");
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_NE(r.err.find("is too small for the FAT32 format"), std::string::npos) << r.err;
    EXPECT_TRUE(Snapshot() == before);
    EXPECT_TRUE(OpensWith(kPassword));
    ASSERT_EQ(Kvx({"lock"}).code, 0);
    EXPECT_EQ(Kvx({"format", "--yes"}).code, 2);
}

// A failed export: the user's words on stderr; the export and the catalogue's name only with
// --verbose and in JSON.
TEST_F(KvxMistakes, LibraryErrorsInTheUsersWords) {
    ASSERT_EQ(RunProgram(KvxsimProgram(), {"fault", machine(), "fail", "sub:cf", "--count", "99",
                                           "--sense", "03/11/00"}),
              0);
    const KvxRun plain = Kvx({"--json", "hint"});
    EXPECT_EQ(plain.code, 1);
    EXPECT_EQ(plain.err.find("QDA"), std::string::npos) << plain.err;
    EXPECT_EQ(plain.err.find("kErr"), std::string::npos) << plain.err;
    const auto j = plain.Json();
    EXPECT_EQ(j["error"]["message"], plain.err.substr(5, plain.err.find('\n') - 5));
    EXPECT_EQ(j["error"]["export"].get<std::string>().substr(0, 3), "QDA");
    EXPECT_EQ(j["error"]["name"].get<std::string>().substr(0, 4), "kErr");
    const KvxRun verbose = Kvx({"--verbose", "hint"});
    EXPECT_TRUE(std::regex_search(verbose.err, std::regex(R"(kvx: QDA\w+: error \d+ \(kErr\w+\))")))
        << verbose.err;
}

// An unplug during the CD update: the words say so, and whether the CD is as it was or where its
// old content is kept. The first write comes after some 270 commands, the writes end near 610.
TEST_F(KvxMistakes, UnplugDuringTheCdUpdateSaysWhereTheOldCdIs) {
    struct Case {
        const char* after;
        std::string words;
        bool backupKept;
    };
    const std::vector<Case> cases = {
        {"100", "the device went away during the CD update; the CD partition was not changed",
         false},
        {"330", "the device went away during the CD update; the old CD is in ", true},
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(machine());
        Make({"--password", kPassword, "--hint", kHint});
        const std::string iso = MakeIso("new.iso", "new CD content\n");
        const std::string backup = (dir() / (std::string("old-") + c.after + ".iso")).string();
        ASSERT_EQ(
            RunProgram(KvxsimProgram(), {"fault", machine(), "unplug-after", "--count", c.after}),
            0);
        const KvxRun r = Kvx({"cd-update", iso, "--backup", backup});
        EXPECT_EQ(r.code, 1) << r.err;
        EXPECT_NE(r.err.find(c.words + (c.backupKept ? backup : "")), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("QDA"), std::string::npos) << r.err;
        EXPECT_EQ(std::filesystem::exists(backup), c.backupKept) << c.after;
    }
}

// Human output: aligned lines, and the devices as a table with one row each.
TEST_F(KvxMistakes, HumanOutputIsAlignedAndDevicesAreRows) {
    const KvxRun status = Kvx({"status"});
    ASSERT_EQ(status.code, 0) << status.err;
    std::vector<std::size_t> columns;
    std::istringstream lines(status.out);
    for (std::string line; std::getline(lines, line);) {
        columns.push_back(line.find_first_not_of(' ', line.find(':') + 1));
    }
    ASSERT_GE(columns.size(), 4u) << status.out;
    EXPECT_TRUE(std::all_of(columns.begin(), columns.end(), [&](std::size_t c) {
        return c == columns.front();
    })) << status.out;
    EXPECT_EQ(status.out.substr(0, status.out.find(':')), "device");

    Make({"--password", kPassword, "--serial", "KVXSIM000778", "--cd-letter", "G", "--sec-letter",
          "H"});
    const KvxRun devices = Kvx({"devices"});
    ASSERT_EQ(devices.code, 0) << devices.err;
    const std::regex row(R"(^([EG]) +KVXSIM +VIRTUAL CD +\S+ +hdd +locked +5 +-$)");
    std::istringstream rows(devices.out);
    std::string heading;
    std::getline(rows, heading);
    EXPECT_NE(heading.find("TRIES LEFT"), std::string::npos) << devices.out;
    int matched = 0;
    for (std::string line; std::getline(rows, line);) {
        matched += std::regex_match(line, row) ? 1 : 0;
    }
    EXPECT_EQ(matched, 2) << devices.out;
}

// Interactive passwd asks again after a mismatch and after a password of the wrong length.
TEST_F(KvxMistakes, InteractivePasswdAsksAgain) {
    PtyProgram p(KvxProgram(), {"--config", config(), "passwd", "--hint", "typed hint"},
                 {"KVX_SIM=" + machine()});
    ASSERT_TRUE(p.WaitFor("Current password:")) << p.output();
    p.Send(std::string(kPassword) + "\n");
    ASSERT_TRUE(p.WaitFor("New password:")) << p.output();
    p.Send("abc\n");
    ASSERT_TRUE(p.WaitFor("try again (2 of 3)")) << p.output();
    ASSERT_TRUE(p.WaitFor("New password:")) << p.output();
    p.Send("Neu12345\n");
    ASSERT_TRUE(p.WaitFor("Confirm new password:")) << p.output();
    p.Send("Neu99999\n");
    ASSERT_TRUE(p.WaitFor("try again (3 of 3)")) << p.output();
    ASSERT_TRUE(p.WaitFor("New password:")) << p.output();
    p.Send("Neu12345\n");
    ASSERT_TRUE(p.WaitFor("Confirm new password:")) << p.output();
    p.Send("Neu12345\n");
    ASSERT_EQ(p.WaitExit(), 0) << p.output();
    EXPECT_TRUE(OpensWith("Neu12345"));
}

// Two programs on one device: the second is told who has it.
TEST_F(KvxMistakes, ASecondKvxOnTheSameDeviceIsTurnedAway) {
    const std::string iso = MakeIso("new.iso", "new CD content\n");
    // The first one holds the device while it asks its questions.
    PtyProgram first(KvxProgram(), {"--config", config(), "reset", "--hint", "typed hint"},
                     {"KVX_SIM=" + machine()});
    ASSERT_TRUE(first.WaitFor("[y/N]")) << first.output();
    const std::string busy =
        "the device is in use by kvx (pid " + std::to_string(first.pid()) + ")";
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--json", "--password-stdin", "reset", "--yes", "--hint", "other hint"},
             {"--json", "cd-update", iso, "--backup", (dir() / "b.iso").string()},
             {"--json", "status"}}) {
        const KvxRun second = Kvx(args, "Other123\nOther123\n");
        EXPECT_EQ(second.code, 5) << second.err;
        EXPECT_NE(second.err.find(busy), std::string::npos) << second.err;
        EXPECT_EQ(second.Json()["busy"]["pid"], first.pid());
    }
    EXPECT_FALSE(std::filesystem::exists(dir() / "b.iso"));
    // The list shows the device as busy instead of failing.
    const KvxRun devices = Kvx({"--json", "devices"});
    ASSERT_EQ(devices.code, 0) << devices.err;
    EXPECT_EQ(devices.Json()["devices"][0]["in_use_by"]["program"], "kvx");
    first.Send("n\n");
    EXPECT_EQ(first.WaitExit(), 2) << first.output();
    // Gone with its program: the next one gets the device.
    EXPECT_EQ(Kvx({"status"}).code, 0);
    EXPECT_TRUE(OpensWith(kPassword));
}

// kvx beside the terminal Keyport on the same device.
TEST_F(KvxMistakes, KvxBesideARunningKeyportIsTurnedAway) {
    const std::filesystem::path cd = std::filesystem::path(machine()) / "cd";
    std::filesystem::create_directories(cd);
    const std::string prefix = "B" + std::to_string(getpid());
    const std::filesystem::path build = TestProgram().parent_path().parent_path();
    std::filesystem::copy_file(build / "apps" / "keyport" / "keyport", cd / (prefix + "LCK.EXE"));
    std::filesystem::copy_file(build / "lib" / "libkvx.so", cd / (prefix + "KVX.DLL"));
    std::filesystem::copy_file(config(), cd / (prefix + "KVX.INI"));
    PtyProgram keyport(cd / (prefix + "LCK.EXE"), {}, {"KVX_SIM=" + machine()});
    ASSERT_TRUE(keyport.WaitFor("Enter your password to login.")) << keyport.output();
    const KvxRun r = Kvx({"--password-stdin", "login"}, std::string(kPassword) + "\n");
    EXPECT_EQ(r.code, 5) << r.err;
    EXPECT_NE(
        r.err.find("the device is in use by keyport (pid " + std::to_string(keyport.pid()) + ")"),
        std::string::npos)
        << r.err;
    EXPECT_EQ(Info().at("secure_open"), "no");
    // And Keyport beside a kvx that holds the device ends with the same words.
    keyport.Send("\x1b");
    EXPECT_EQ(keyport.WaitExit(), 0) << keyport.output();
    PtyProgram holder(KvxProgram(), {"--config", config(), "reset"}, {"KVX_SIM=" + machine()});
    ASSERT_TRUE(holder.WaitFor("[y/N]")) << holder.output();
    PtyProgram second(cd / (prefix + "LCK.EXE"), {}, {"KVX_SIM=" + machine()});
    ASSERT_TRUE(second.WaitFor("in use by kvx")) << second.output();
    EXPECT_NE(second.WaitExit(), 0);
    holder.Send("n\n");
    EXPECT_EQ(holder.WaitExit(), 2) << holder.output();
}

}  // namespace
}  // namespace kvx::test

#endif  // _WIN32
