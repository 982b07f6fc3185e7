// Keyport's start-up and command words through the scripted view: instance markers, the
// configuration file, the raw-volume probe, the library, the program's drive, the main frame.
#include <gtest/gtest.h>

#include "apps/support/keyport_fixture.h"
#include "apps/support/program_instances.h"
#include "common/terminal_view.h"
#include "support/fake_console.h"

namespace kvx::test {
namespace {

using namespace keyport;
using ui::Icon;
using ui::ScriptedWindow;

// A second Keyport beside the fixture's: its own view and loader, the same library.
using SecondApp = AnotherInstance<CKEYPORTApp, &KeyportStrings>;

// A second run from the same drive while the first is in its login dialog ends without opening a
// window; the same program on another CD drive of the device runs normally.
TEST_F(KeyportTest, SecondInstanceFromTheSameDriveEndsSilently) {
    // Each result starts at a value other than the expected one, so a nested run that never
    // happened fails the checks below.
    Outcome second = Outcome::kDone;
    Outcome other = Outcome::kEndedSilently;
    std::size_t otherMessages = 1;
    {
        // Scoped so the first instance has ended before later runs at the end of the test.
        SecondApp first(host, library);
        first.view.OnOpen(kLoginTemplate, [&](ScriptedWindow& w) {
            // The first instance is in its login dialog.
            SecondApp same(host, library);
            second = same.app.Run(u"");
            // An empty journal means this instance opened no frame and no dialog.
            EXPECT_TRUE(same.view.journal().empty());
            EXPECT_TRUE(same.view.messages().empty());

            // The same program on another drive letter is another instance.
            AppHost otherHost;
            // Same prefix but drive G; a configuration file is written for that host, and G is
            // added to the device's CD letters, so this run gets past start-up.
            otherHost.prefix = host.prefix;
            otherHost.letter = 'G';
            otherHost.WriteCompanion("KVX.INI", "[VENDOR]\r\n");
            device.cdLetters = u"EG";
            SecondApp elsewhere(otherHost, library);
            elsewhere.view.OnOpen(kLoginTemplate,
                                  [](ScriptedWindow& w2) { w2.Press(kCancelButton); });
            other = elsewhere.app.Run(u"");
            otherMessages = elsewhere.view.messages().size();
            // The request carries the other drive's letter, G.
            EXPECT_EQ(elsewhere.app.session().request.driveLetter, 'G');
            // The first instance's Cancel comes only after both nested runs, so it is still
            // running throughout them.
            w.Press(kCancelButton);
        });
        EXPECT_EQ(first.app.Run(u""), Outcome::kDone);
    }
    EXPECT_EQ(second, Outcome::kEndedSilently);
    EXPECT_EQ(other, Outcome::kDone);
    EXPECT_EQ(otherMessages, 0u);

    // Once the first has ended, the program runs again from the same drive.
    SecondApp later(host, library);
    later.view.OnOpen(kLoginTemplate, [](ScriptedWindow& w) { w.Press(kCancelButton); });
    EXPECT_EQ(later.app.Run(u""), Outcome::kDone);
}

TEST_F(KeyportTest, SiblingMarkers) {
    // A second app with the device's login dialog cancelled. When a sibling is running, it shows
    // only 152 with no icon and makes no library call, so that check comes before the library is
    // used.
    const auto run = [&](const SiblingCase& c) {
        SecondApp second(host, library);
        second.view.OnOpen(kLoginTemplate, [](ScriptedWindow& w) { w.Press(kCancelButton); });
        EXPECT_EQ(second.app.Run(u""), c.expected);
        if (c.expected == Outcome::kSiblingRunning) {
            ASSERT_EQ(second.view.MessageIds(), std::vector<ui::StringId>{152});
            EXPECT_EQ(second.view.messages()[0].message.icon, Icon::kNone);
            EXPECT_TRUE(library.calls.empty());
        }
        // Cleared after each case so the next case's emptiness check sees only its own calls.
        library.calls.clear();
    };
    // SET or PRT markers with 0 expect a normal run; SET with 1 and PRT with 5 expect the sibling
    // to be reported.
    WithEachSiblingMarker(host,
                          {{"SET", 0, Outcome::kDone},
                           {"PRT", 0, Outcome::kDone},
                           {"SET", 1, Outcome::kSiblingRunning},
                           {"PRT", 5, Outcome::kSiblingRunning}},
                          run);
}

TEST_F(KeyportTest, MissingConfigurationFile) {
    // Without KVX.INI start-up fails with 111 and no library load is attempted, so the
    // configuration file is read before the library is loaded.
    host.RemoveCompanion("KVX.INI");
    EXPECT_EQ(app.Run(u""), Outcome::kFailed);
    ASSERT_EQ(view.MessageIds(), std::vector<ui::StringId>{111});
    EXPECT_EQ(view.messages()[0].message.icon, Icon::kNone);
    EXPECT_TRUE(loader.libraryPaths.empty());
}

TEST_F(KeyportTest, LibraryThatCannotBeLoaded) {
    // A loader given no library fails every load while still recording the path it was asked for.
    FakeLoader failing(nullptr);
    CKEYPORTApp run(host, view, failing, strings);
    EXPECT_EQ(run.Run(u""), Outcome::kFailed);
    // The library path is the drive, the prefix and KVX.DLL; the same path is repeated in the
    // error text.
    const std::u16string path = u"E:\\" + FromUtf8(host.prefix) + u"KVX.DLL";
    EXPECT_EQ(failing.libraryPaths, std::vector<std::u16string>{path});
    ASSERT_EQ(view.messages().size(), 1u);
    EXPECT_EQ(view.messages()[0].message.text,
              u"Unable to load the DLL from the path " + path +
                  u". Please make sure the file is present in the directory and retry again.");
    EXPECT_EQ(view.messages()[0].message.icon, Icon::kError);
}

TEST_F(KeyportTest, CompanionNamesFollowThePrefix) {
    view.OnOpen(kLoginTemplate, [](ScriptedWindow& w) { w.Press(kCancelButton); });
    app.Run(u"");
    const ui::ProgramNames& n = app.session().names;
    const std::u16string p = FromUtf8(host.prefix);
    EXPECT_EQ(n.prefix, p);
    EXPECT_EQ(n.Companion(u"KVX.INI"), u"E:\\" + p + u"KVX.INI");
    // Markers are the drive letter, the prefix and a three-letter word; LCK is the program's own.
    EXPECT_EQ(n.OwnMarker(), u"E" + p + u"LCK");
    EXPECT_EQ(n.SiblingMarker(u"PRT"), u"E" + p + u"PRT");
    EXPECT_EQ(loader.resourcePaths, std::vector<std::u16string>{});  // no KEG.DLL beside it

    // A resource library that is present is asked for.
    host.WriteCompanion("KEG.DLL", "not really a library");
    SecondApp again(host, library);
    again.view.OnOpen(kLoginTemplate, [](ScriptedWindow& w) { w.Press(kCancelButton); });
    again.app.Run(u"");
    EXPECT_EQ(again.loader.resourcePaths, std::vector<std::u16string>{u"E:\\" + p + u"KEG.DLL"});
}

TEST(ProgramNames, PrefixRule) {
    // The file name is uppercased and a trailing ".EXE" is removed, along with the three
    // characters before it: ACMELCK gives ACME, LCK gives nothing, ABCDEFGHIJ gives ABCDEFG. A
    // name without ".EXE", such as KVX.EX, is kept whole, and a POSIX path follows the same rule.
    const std::pair<const char16_t*, const char16_t*> cases[] = {
        {u"e:\\acmelck.exe", u"ACME"},      {u"E:\\LCK.EXE", u""},
        {u"E:\\dir\\KVX.EX", u"KVX.EX"},    {u"E:\\ABCDEFGHIJ.EXE", u"ABCDEFG"},
        {u"/work/cd/ACMELCK.EXE", u"ACME"},
    };
    for (const auto& [path, prefix] : cases) {
        EXPECT_EQ(ui::ProgramNames::From(path).prefix, prefix) << ToUtf8(path);
    }
    // An installed program under a name of another form takes its Windows twin's names; a
    // program of the twin's form, or on a drive, keeps its own.
    const struct {
        // Per path: the expected own marker, sibling LCK marker and KVX.INI companion when the
        // program is named with the twin word PRT.
        const char16_t* path;
        const char16_t* ownMarker;
        const char16_t* sibling;
        const char16_t* config;
    } twins[] = {
        {u"/usr/bin/keywiper", u"/PRT", u"/LCK", u"/usr/bin/KVX.INI"},
        {u"/media/cd/ACMEPRT.EXE", u"/ACMEPRT", u"/ACMELCK", u"/media/cd/ACMEKVX.INI"},
        {u"E:\\keywiper", u"EKEYWIPER", u"EKLCK", u"E:\\KKVX.INI"},
    };
    for (const auto& t : twins) {
        const auto named = ui::ProgramNames::From(t.path, u"PRT");
        EXPECT_EQ(named.OwnMarker(), t.ownMarker) << ToUtf8(t.path);
        EXPECT_EQ(named.SiblingMarker(u"LCK"), t.sibling) << ToUtf8(t.path);
        EXPECT_EQ(named.Companion(u"KVX.INI"), t.config) << ToUtf8(t.path);
    }
    // The directory is uppercased and ends in a backslash; Volume is the drive's raw device path.
    const auto n = ui::ProgramNames::From(u"e:\\sub\\acmelck.exe");
    EXPECT_EQ(n.directory, u"E:\\SUB\\");
    EXPECT_EQ(n.Companion(u"KEG.DLL"), u"E:\\SUB\\ACMEKEG.DLL");
    EXPECT_EQ(n.OwnMarker(), u"EACMELCK");
    EXPECT_EQ(n.Volume(), u"\\\\.\\E:");
}

TEST(HostSystemCode, Classification) {
    struct Case {
        std::uint32_t platform, major, minor, build;
        std::uint8_t code;
    };
    // Platform 1 with 4.0 gives 1 up to build 1110 and 2 from 1111; 4.10 gives 3 and 4.90 gives 4.
    // Platform 2 gives 0 for 3.51, 5 for 4.0 and 6 for 5.0, 7 for 5.1 and 5.2, and 10 for 6.1 and
    // 10.0.
    const Case cases[] = {{1, 4, 0, 950, 1},    {1, 4, 0, 1110, 1},  {1, 4, 0, 1111, 2},
                          {1, 4, 10, 1998, 3},  {1, 4, 10, 2222, 3}, {1, 4, 90, 3000, 4},
                          {2, 3, 51, 1057, 0},  {2, 4, 0, 1381, 5},  {2, 5, 0, 2195, 6},
                          {2, 5, 1, 2600, 7},   {2, 5, 2, 3790, 7},  {2, 6, 1, 7601, 10},
                          {2, 10, 0, 19045, 10}};
    for (const Case& c : cases) {
        OsVersion v;
        v.ok = true;
        v.platformId = c.platform;
        v.major = c.major;
        v.minor = c.minor;
        v.build = c.build;
        EXPECT_EQ(ui::HostSystemCode(v), c.code) << c.platform << " " << c.major << "." << c.minor;
    }
    // A default OsVersion, whose ok is not set, classifies as 0.
    EXPECT_EQ(ui::HostSystemCode(OsVersion{}), 0);
}

TEST_F(KeyportTest, RawVolumeProbe) {
    struct Case {
        std::optional<std::uint32_t> error;
        const char* config;
        Outcome outcome;
        bool nonAdmin;
    };
    // No error: a normal run. Access denied ends the run silently unless the configuration has
    // NONADMIN=YES, and the value is case-sensitive, so "yes" does not count. A sharing violation
    // lets the run go on.
    const Case cases[] = {
        {std::nullopt, "[VENDOR]\r\n", Outcome::kDone, false},
        {kErrorAccessDenied, "[VENDOR]\r\n", Outcome::kEndedSilently, false},
        {kErrorAccessDenied, "[VENDOR]\r\nNONADMIN=yes\r\n", Outcome::kEndedSilently, false},
        {kErrorAccessDenied, "[VENDOR]\r\nNONADMIN=YES\r\n", Outcome::kDone, true},
        {kErrorSharingViolation, "[VENDOR]\r\n", Outcome::kDone, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config);
        host.volumeError = c.error;
        // The configuration is rewritten for each case, and the SecondApp built after it reads the
        // new one.
        host.WriteCompanion("KVX.INI", c.config);
        SecondApp run(host, library);
        run.view.OnOpen(kLoginTemplate, [&](ScriptedWindow& w) {
            // Non-administrators have neither Hint nor Options.
            EXPECT_EQ(w.Shown(kHintButton), !c.nonAdmin);
            EXPECT_EQ(w.Shown(kOptionsButton), !c.nonAdmin);
            w.Press(kCancelButton);
        });
        EXPECT_EQ(run.app.Run(u""), c.outcome);
        EXPECT_EQ(run.app.session().nonAdmin, c.nonAdmin);
        // Even a silent end shows no message.
        EXPECT_TRUE(run.view.messages().empty());
    }
    // The Windows 9x family has no such probe.
    host.volumeError = kErrorAccessDenied;
    host.WriteCompanion("KVX.INI", "[VENDOR]\r\n");
    // With platform 1 the access-denied error set above is ignored and the run completes,
    // classified as 3.
    host.version.platformId = 1;
    host.version.build = 2222;
    SecondApp old(host, library);
    old.view.OnOpen(kLoginTemplate, [](ScriptedWindow& w) { w.Press(kCancelButton); });
    EXPECT_EQ(old.app.Run(u""), Outcome::kDone);
    EXPECT_EQ(old.app.session().hostSystem, 3);
}

TEST_F(KeyportTest, HubModeSignalMeansNonAdministrator) {
    // Copied by value so the wrapper calls the original check and not itself.
    const auto plain = library.checkCd;
    library.checkCd = [plain](QdaRequest& r) {
        const int result = plain(r);
        // The character '1', not the number 1, is the signal; it is set after the real check has
        // run.
        r.errorCode = '1';
        return result;
    };
    view.OnOpen(kLoginTemplate, [](ScriptedWindow& w) {
        EXPECT_FALSE(w.Shown(kHintButton));
        w.Press(kCancelButton);
    });
    EXPECT_EQ(app.Run(u""), Outcome::kDone);
    EXPECT_TRUE(app.session().nonAdmin);
}

TEST_F(KeyportTest, ProgramMustRunFromTheDevicesCdDrive) {
    // E, the program's drive, is not among the device's CD letters, so the run ends without any
    // window or message.
    device.cdLetters = u"GH";
    {
        SecondApp elsewhere(host, library);
        EXPECT_EQ(elsewhere.app.Run(u""), Outcome::kEndedSilently);
        EXPECT_TRUE(elsewhere.view.messages().empty());
        EXPECT_TRUE(elsewhere.view.journal().empty());
    }

    // No device at all: the check fails with its message.
    device.cdLetters = u"";
    // With no CD letters at all, the check fails with 103 and an error icon.
    SecondApp none(host, library);
    EXPECT_EQ(none.app.Run(u""), Outcome::kFailed);
    EXPECT_EQ(none.view.MessageIds(), std::vector<ui::StringId>{103});
    EXPECT_EQ(none.view.messages()[0].message.icon, Icon::kError);
}

// --- Main frame ----------------------------------------------------------------------------

TEST_F(KeyportTest, FrameOpensTheCdDriveWhenNoLoginIsNeeded) {
    for (const bool passwordSet : {false, true}) {
        device.passwordSet = passwordSet;
        device.open = passwordSet;  // with a password: already open
        // The program's drive E is a CD letter, so the shell opens E: and the frame needs no login
        // in either case.
        device.cdLetters = u"EG";
        SecondApp run(host, library);
        EXPECT_EQ(run.app.Run(u""), Outcome::kDone);
        EXPECT_EQ(run.view.shellOpened(), std::vector<std::u16string>{u"E:"});
        EXPECT_EQ(run.view.now(), 500u);  // closed at the next tick of timer 6
        EXPECT_EQ(library.CallCount("QDASHA2Auth"), 0u);
        EXPECT_TRUE(run.view.messages().empty());
    }
}

TEST_F(KeyportTest, FrameWaitsForTheDriveThenShowsOneLoginDialog) {
    // The program's drive is missing from the CD letters for the first three checks.
    int checks = 0;
    const auto plain = library.checkCd;
    library.checkCd = [&](QdaRequest& r) {
        ++checks;
        // Check 1, at start-up, sees E; checks 2 to 4 see only G; check 5 sees G and E.
        device.cdLetters = checks == 1 ? u"E" : checks <= 4 ? u"G" : u"GE";
        return plain(r);
    };
    std::uint64_t openedAt = 0;
    view.OnOpen(kLoginTemplate, [&](ScriptedWindow& w) {
        // The fake clock's time when the login dialog opened.
        openedAt = view.now();
        w.Press(kCancelButton);
    });
    EXPECT_EQ(app.Run(u""), Outcome::kDone);
    // Start-up's check, then ticks at 500, 1000, 1500 without the letter and 2000 with it.
    EXPECT_EQ(checks, 5);
    EXPECT_EQ(openedAt, 2000u);
    // The timer keeps ticking after the drive appears, yet only one login dialog is opened.
    EXPECT_EQ(std::count(view.journal().begin(), view.journal().end(), "open dialog 102"), 1);
}

TEST_F(KeyportTest, FrameEndsAfterAFailedStatusOrCheck) {
    // A status query that fails with code 23 shows 137, owned by the main frame, which then ends
    // at the first tick.
    library.passwordStatus = [](QdaRequest& r) {
        r.errorCode = 23;
        return 0;
    };
    {
        SecondApp coded(host, library);
        EXPECT_EQ(coded.app.Run(u""), Outcome::kDone);
        EXPECT_EQ(coded.view.MessageIds(), std::vector<ui::StringId>{137});
        EXPECT_EQ(coded.view.messages()[0].ownerTemplate, kMainFrameTemplate);
        EXPECT_EQ(coded.view.now(), 500u);
    }
    {
        // The same failure without a code shows 104 instead.
        library.passwordStatus = [](QdaRequest&) { return 0; };
        SecondApp noCode(host, library);
        noCode.app.Run(u"");
        EXPECT_EQ(noCode.view.MessageIds(), std::vector<ui::StringId>{104});
    }
    // The drive check fails while the frame waits.
    WireLibrary();
    int checks = 0;
    const auto plain = library.checkCd;
    // The start-up check passes and each later check fails, so the frame's first tick at 500 shows
    // 103.
    library.checkCd = [&](QdaRequest& r) { return ++checks == 1 ? plain(r) : 0; };
    SecondApp gone(host, library);
    gone.app.Run(u"");
    EXPECT_EQ(gone.view.MessageIds(), std::vector<ui::StringId>{103});
    EXPECT_EQ(gone.view.now(), 500u);
}

// The terminal view fires timers while a message box waits for its key, as Windows dispatches
// them under a box: the frame's wait for the drive must not show a second box meanwhile.
TEST_F(KeyportTest, FrameNeverStacksMessageBoxesWhileItsTimersRun) {
    int checks = 0;
    const auto plain = library.checkCd;
    library.checkCd = [&](QdaRequest& r) { return ++checks == 1 ? plain(r) : 0; };
    FakeConsole console;
    // Enter is typed 3000 ms after the box appears, so several timer periods pass while it is up.
    const std::uint64_t answered = console.now + 3000;
    console.Type("\r", answered);  // the box is up from the first tick until then
    ui::TerminalView terminal(console, host, strings);
    FakeLoader terminalLoader(&library);
    // The same program, driven here through the terminal view instead of the scripted one.
    CKEYPORTApp program(host, terminal, terminalLoader, strings);
    EXPECT_EQ(program.Run(u""), Outcome::kDone);
    // Start-up's check and the first tick's; no tick ran under the box.
    EXPECT_EQ(checks, 2) << console.output;
    EXPECT_GE(console.now, answered);
}

// --- Command words -------------------------------------------------------------------------

TEST_F(KeyportTest, CommandWordsInAnyCaseAndNothingForExtraWords) {
    // A single known word in any case does its job; extra words, a leading space or an unknown
    // word give kNoCommand.
    const std::pair<const char16_t*, Outcome> lines[] = {
        {u"ENABLEOSG", Outcome::kDone},        {u"enableosg", Outcome::kDone},
        {u"DisableOsg", Outcome::kDone},       {u"ENABLEOSG now", Outcome::kNoCommand},
        {u"LOGIN LOGIN", Outcome::kNoCommand}, {u"open", Outcome::kNoCommand},
        {u" LOGIN", Outcome::kNoCommand},
    };
    for (const auto& [line, outcome] : lines) {
        // Cleared first so the kNoCommand check sees only this run's calls: the CD check alone,
        // with no message.
        library.calls.clear();
        SecondApp run(host, library);
        EXPECT_EQ(run.app.Run(line), outcome) << ToUtf8(line);
        if (outcome == Outcome::kNoCommand) {
            EXPECT_EQ(library.calls, std::vector<std::string>{"QDACheckCD"}) << ToUtf8(line);
            EXPECT_TRUE(run.view.messages().empty());
        } else {
            // Each command word shows exactly one message.
            EXPECT_EQ(run.view.messages().size(), 1u) << ToUtf8(line);
        }
    }
}

TEST_F(KeyportTest, OsgSwitchChangesOnlyBytesFourToSeven) {
    for (std::size_t i = 0; i < device.hiddenSector.size(); ++i) {
        // A distinct pattern, i*37+11 kept to 8 bits, so any byte written outside 4 to 7 would
        // differ from before.
        device.hiddenSector[i] = static_cast<std::uint8_t>(i * 37 + 11);
    }
    const auto before = device.hiddenSector;
    for (const auto& [word, flag, message] :
         {std::tuple{u"enableOSG", 1, 159u}, std::tuple{u"DISABLEOSG", 0, 160u}}) {
        SecondApp run(host, library);
        EXPECT_EQ(run.app.Run(word), Outcome::kDone);
        for (std::size_t i = 0; i < before.size(); ++i) {
            // Only bytes outside 4 to 7 must be unchanged; those four are checked one by one
            // below.
            if (i < 4 || i > 7) {
                ASSERT_EQ(device.hiddenSector[i], before[i]) << i;
            }
        }
        EXPECT_EQ(device.hiddenSector[4], 'O');
        EXPECT_EQ(device.hiddenSector[5], 'S');
        EXPECT_EQ(device.hiddenSector[6], 'G');
        // Byte 7 is 1 after ENABLEOSG and 0 after DISABLEOSG, and each word shows its own
        // information message, 159 or 160.
        EXPECT_EQ(device.hiddenSector[7], flag);
        EXPECT_EQ(run.view.MessageIds(), std::vector<ui::StringId>{message});
        EXPECT_EQ(run.view.messages()[0].message.icon, Icon::kInformation);
    }
}

TEST_F(KeyportTest, OsgSwitchFailures) {
    // The read fails: the library's message, nothing written.
    int writes = 0;
    // writeFlag is nonzero on a write call; a failing read with code 38 must lead to no write at
    // all.
    library.hidden = [&](QdaRequest& r, std::uint8_t*) {
        writes += r.writeFlag != 0 ? 1 : 0;
        r.errorCode = 38;
        return 0;
    };
    {
        SecondApp readFails(host, library);
        EXPECT_EQ(readFails.app.Run(u"ENABLEOSG"), Outcome::kDone);
        EXPECT_EQ(readFails.view.MessageIds(), std::vector<ui::StringId>{1096});
        EXPECT_EQ(writes, 0);
    }

    // The write fails: the library's message, then the failure.
    library.hidden = [&](QdaRequest& r, std::uint8_t*) {
        if (r.writeFlag == 0) {
            // Reads succeed, so only the write fails with 39: message 1095, then 158 with an error
            // icon.
            return 1;
        }
        r.errorCode = 39;
        return 0;
    };
    {
        SecondApp run(host, library);
        run.app.Run(u"DISABLEOSG");
        EXPECT_EQ(run.view.MessageIds(), (std::vector<ui::StringId>{1095, 158}));
        EXPECT_EQ(run.view.messages()[1].message.icon, Icon::kError);
    }

    // Without the export nothing happens.
    library.hidden = nullptr;
    SecondApp none(host, library);
    EXPECT_EQ(none.app.Run(u"ENABLEOSG"), Outcome::kDone);
    EXPECT_TRUE(none.view.messages().empty());
}

TEST_F(KeyportTest, LoginAndOpensecWords) {
    // LOGIN on a protected device: the frame and the login dialog.
    {
        SecondApp login(host, library);
        login.view.OnOpen(kLoginTemplate, [](ScriptedWindow& w) { w.Press(kCancelButton); });
        EXPECT_EQ(login.app.Run(u"login"), Outcome::kDone);
        // LOGIN opens the main frame first and the login dialog, 102, second.
        EXPECT_EQ(login.view.journal().front(), "open frame 0");
        EXPECT_EQ(login.view.journal()[1], "open dialog 102");
    }

    // LOGIN on a device without a password: the change-password dialog sets the first one.
    device.passwordSet = false;
    {
        SecondApp first(host, library);
        first.view.OnOpen(kChangePasswordTemplate, [](ScriptedWindow& w) {
            EXPECT_FALSE(w.Enabled(kCurrentEdit));
            w.Press(kChangeCancel);
        });
        EXPECT_EQ(first.app.Run(u"LOGIN"), Outcome::kDone);
        // With no password set, the first window opened is the change-password dialog, 156.
        EXPECT_EQ(first.view.journal().front(), "open dialog 156");
    }

    // OPENSEC on a locked device: log in first.
    device.passwordSet = true;
    device.open = false;
    {
        SecondApp locked(host, library);
        locked.app.Run(u"OPENSEC");
        // On a locked device OPENSEC shows 161 and opens nothing in the shell.
        EXPECT_EQ(locked.view.MessageIds(), std::vector<ui::StringId>{161});
        EXPECT_TRUE(locked.view.shellOpened().empty());
    }

    // OPENSEC on an open device: the secure drive in the shell.
    device.open = true;
    {
        SecondApp open(host, library);
        open.app.Run(u"OpenSec");
        // On an open device OPENSEC opens the secure drive, F:, in the shell.
        EXPECT_EQ(open.view.shellOpened(), std::vector<std::u16string>{u"F:"});
    }

    // The secure check fails: nothing.
    device.secureLetters = u"";
    {
        SecondApp none(host, library);
        none.app.Run(u"OPENSEC");
        EXPECT_TRUE(none.view.shellOpened().empty());
        EXPECT_TRUE(none.view.messages().empty());
    }

    // The status query fails: its message, nothing else.
    library.passwordStatus = [](QdaRequest&) { return 0; };
    SecondApp failed(host, library);
    failed.app.Run(u"OPENSEC");
    EXPECT_EQ(failed.view.MessageIds(), std::vector<ui::StringId>{104});
}

}  // namespace
}  // namespace kvx::test
