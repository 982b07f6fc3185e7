// The change-password dialog, the hint dialog and the library error texts.
#include <gtest/gtest.h>

#include <set>

#include "apps/keyport/library_error.h"
#include "apps/support/keyport_fixture.h"

namespace kvx::test {
namespace {

using namespace keyport;
using ui::Icon;
using ui::ScriptedWindow;

// The four texts typed into the change-password dialog, in the order its edits are filled; each is
// a null-terminated UTF-16 literal held by pointer, so the Fields value never owns its strings.
struct Fields {
    const char16_t* current;
    const char16_t* fresh;
    const char16_t* confirm;
    const char16_t* hint;
};

// Opens the change-password dialog from the login dialog's Options button and fills it.
class ChangePasswordTest : public KeyportTest {
  protected:
    // Fills the fields, presses OK and returns the messages shown and the focus afterwards.
    void Apply(const Fields& f, const std::function<void(ScriptedWindow&)>& after) {
        // Options opens the change-password dialog inside the login dialog; once it returns,
        // Cancel is pressed only if the change dialog's OK did not already close the login dialog,
        // so Run can return either way.
        view.OnOpen(kLoginTemplate, [](ScriptedWindow& w) {
            w.Press(kOptionsButton);
            if (!w.closed()) {
                w.Press(kCancelButton);
            }
        });
        // Captures f and after by reference; both are used only while Run below is executing,
        // which happens before Apply returns.
        view.OnOpen(kChangePasswordTemplate, [&](ScriptedWindow& w) {
            w.Type(kCurrentEdit, f.current);
            w.Type(kNewEdit, f.fresh);
            w.Type(kConfirmEdit, f.confirm);
            w.Type(kNewHintEdit, f.hint);
            w.Press(kApplyButton);
            // The caller's check runs straight after OK, so it sees whether the dialog closed and
            // its result before the fallback Cancel can change them.
            after(w);
            // A dialog that refused its input is still open here; its own Cancel ends it so
            // control goes back to the login script.
            if (!w.closed()) {
                w.Press(kChangeCancel);
            }
        });
        // An empty command line leads to the login dialog, which starts the scripted chain above.
        app.Run(u"");
    }
};

// First failing check wins; the dialog stays open and the focus goes to the field at fault.
TEST_F(ChangePasswordTest, ValidationOrder) {
    // One validation case: the typed fields, the single message expected, its icon, and the
    // control expected to hold focus after OK.
    struct Case {
        Fields fields;
        ui::StringId message;
        Icon icon;
        ui::ControlId focus;
    };
    // Each row passes one more check than the one before: a three-letter current password is
    // refused with 147 while four letters pass. "ABCD" against "abcd" gives 144, so the
    // confirmation compare is case-sensitive. The hint "four" is refused with 148 while "five!"
    // passes. "hi" is shorter still, yet never reached, because an earlier check wins. The last
    // row passes every check in the dialog and is refused by the device with 151.
    const Case cases[] = {
        {{u"abc", u"ab", u"a", u"hi"}, 147, Icon::kInformation, kCurrentEdit},
        {{u"abcd", u"ab", u"a", u"hi"}, 147, Icon::kInformation, kNewEdit},
        {{u"abcd", u"abcd", u"a", u"hi"}, 147, Icon::kInformation, kConfirmEdit},
        {{u"abcd", u"abcd", u"ABCD", u"hi"}, 144, Icon::kInformation, kConfirmEdit},
        {{u"abcd", u"abcd", u"abcd", u"four"}, 148, Icon::kInformation, kNewHintEdit},
        {{u"wrong1", u"abcd", u"abcd", u"five!"}, 151, Icon::kError, kCurrentEdit},
    };
    for (const Case& c : cases) {
        // Labels any failure with the four typed texts joined by slashes, e.g. "abc/ab/a/hi".
        SCOPED_TRACE(ToUtf8(c.fields.current) + "/" + ToUtf8(c.fields.fresh) + "/" +
                     ToUtf8(c.fields.confirm) + "/" + ToUtf8(c.fields.hint));
        // A fresh view, loader, strings and app for each case, so the message list and journal
        // start empty; library and device come from the fixture and are shared by all cases.
        ui::ScriptedView localView;
        FakeLoader localLoader(&library);
        ui::ResourceStrings localStrings(KeyportStrings());
        CKEYPORTApp localApp(host, localView, localLoader, localStrings);
        // Both are set inside the dialog script; closed starts true so that a dialog which never
        // opened fails EXPECT_FALSE(closed).
        ui::ControlId focus = 0;
        bool closed = true;
        // Cancel is pressed unconditionally here because a refused change never closes the login
        // dialog.
        localView.OnOpen(kLoginTemplate, [](ScriptedWindow& w) {
            w.Press(kOptionsButton);
            w.Press(kCancelButton);
        });
        localView.OnOpen(kChangePasswordTemplate, [&](ScriptedWindow& w) {
            w.Type(kCurrentEdit, c.fields.current);
            w.Type(kNewEdit, c.fields.fresh);
            w.Type(kConfirmEdit, c.fields.confirm);
            w.Type(kNewHintEdit, c.fields.hint);
            w.Press(kApplyButton);
            // Read right after OK, before Cancel moves the focus or closes the window.
            focus = w.focus();
            closed = w.closed();
            w.Press(kChangeCancel);
        });
        localApp.Run(u"");
        EXPECT_FALSE(closed);
        // ASSERT ends this case when the count is wrong, before messages()[0] is indexed.
        ASSERT_EQ(localView.MessageIds(), std::vector<ui::StringId>{c.message});
        EXPECT_EQ(localView.messages()[0].message.icon, c.icon);
        EXPECT_EQ(focus, c.focus);
        // Not even the wrong current password reaches the library's change export; it is refused
        // before any change is attempted.
        EXPECT_EQ(library.CallCount("QDAChangePassWord"), 0u);
    }
    EXPECT_EQ(device.password, u"Secret42");
}

// The full change: correct current password, matching new ones and an acceptable hint, ended with
// one information message.
TEST_F(ChangePasswordTest, ChangesPasswordAndHint) {
    Apply({u"Secret42", u"NewOne55", u"NewOne55", u"a new hint"}, [](ScriptedWindow& w) {
        EXPECT_TRUE(w.closed());
        EXPECT_EQ(w.result(), ui::kResultOk);
    });
    EXPECT_EQ(device.password, u"NewOne55");
    EXPECT_EQ(device.hint, u"a new hint");
    EXPECT_EQ(view.MessageIds(), std::vector<ui::StringId>{146});
    EXPECT_EQ(view.messages()[0].message.icon, Icon::kInformation);
    // The current password was proved first, then the new one written; both left the record.
    EXPECT_EQ(library.passwordsSeen, (std::vector<std::u16string>{u"Secret42", u"NewOne55"}));
    // Eleven UTF-16 units of the request's password field read back empty after the change.
    EXPECT_EQ(ReadFixedUtf16(app.session().request.password, 11), u"");
    // The request's last change operation is 3; in WriteFailures the fakes succeed only for
    // operation 2, so 3 is the step their failures hit.
    EXPECT_EQ(app.session().request.changeOp, 3);
    // The login dialog closed with the change-password dialog's OK.
    EXPECT_TRUE(JournalHas("close 102 1"));
}

// A device without a password that is not open: LOGIN goes straight to the change dialog, where no
// current password can be typed.
TEST_F(ChangePasswordTest, FirstPasswordOnADeviceWithoutOne) {
    device.passwordSet = false;
    device.open = false;
    view.OnOpen(kChangePasswordTemplate, [](ScriptedWindow& w) {
        EXPECT_FALSE(w.Enabled(kCurrentEdit));
        // The new password edit takes at most 10 characters and the hint edit 75.
        EXPECT_EQ(w.Limit(kNewEdit), 10u);
        EXPECT_EQ(w.Limit(kNewHintEdit), 75u);
        w.Type(kNewEdit, u"Fresh123");
        w.Type(kConfirmEdit, u"Fresh123");
        // A five-character hint is long enough here, as "five!" was in ValidationOrder.
        w.Type(kNewHintEdit, u"12345");
        w.Press(kApplyButton);
        EXPECT_TRUE(w.closed());
    });
    // With no current password to prove, the library's authentication export is never called.
    EXPECT_EQ(app.Run(u"LOGIN"), Outcome::kDone);
    EXPECT_EQ(view.MessageIds(), std::vector<ui::StringId>{155});
    EXPECT_EQ(library.CallCount("QDASHA2Auth"), 0u);
    EXPECT_EQ(device.password, u"Fresh123");
}

// A change that passes every check but whose write fails: one error message, the dialog stays open
// and the password is unchanged.
TEST_F(ChangePasswordTest, WriteFailures) {
    struct Case {
        // Stands in for the library's change-password export: it succeeds only for operation 2, so
        // the write that follows it fails; nullptr means the export is absent.
        std::function<int(QdaRequest&)> change;
        std::vector<ui::StringId> messages;
    };
    const Case cases[] = {
        // The library's code stays behind the one message that says the change failed.
        {[](QdaRequest& r) {
             r.errorCode = 50;
             return r.changeOp == 2 ? 1 : 0;
         },
         {125}},
        {[](QdaRequest& r) {
             r.errorCode = 0;
             return r.changeOp == 2 ? 1 : 0;
         },
         {125}},
        // A library without the export has written nothing: that is a failure too.
        {nullptr, {125}},
    };
    for (const Case& c : cases) {
        ui::ScriptedView localView;
        FakeLoader localLoader(&library);
        ui::ResourceStrings localStrings(KeyportStrings());
        CKEYPORTApp localApp(host, localView, localLoader, localStrings);
        // Assigned to the shared library, so each case replaces the previous case's fake.
        library.changePassword = c.change;
        bool closed = true;
        localView.OnOpen(kLoginTemplate, [](ScriptedWindow& w) {
            w.Press(kOptionsButton);
            w.Press(kCancelButton);
        });
        localView.OnOpen(kChangePasswordTemplate, [&](ScriptedWindow& w) {
            w.Type(kCurrentEdit, u"Secret42");
            w.Type(kNewEdit, u"NewOne55");
            w.Type(kConfirmEdit, u"NewOne55");
            w.Type(kNewHintEdit, u"a new hint");
            w.Press(kApplyButton);
            closed = w.closed();
            // After a failed write the focus goes back to the current-password edit.
            EXPECT_EQ(w.focus(), kCurrentEdit);
            w.Press(kChangeCancel);
        });
        localApp.Run(u"");
        EXPECT_FALSE(closed);
        EXPECT_EQ(localView.MessageIds(), c.messages);
        EXPECT_EQ(localView.messages().back().message.icon, Icon::kError);
        EXPECT_EQ(device.password, u"Secret42");
        // Each case starts with the device closed again, whatever the previous case's login left
        // behind.
        device.open = false;
    }
}

// Exactly one message box per failure: a refused current password shows string 151, another
// failing login the library's error, a failed change string 125.
TEST_F(ChangePasswordTest, OneMessagePerFailure) {
    struct Case {
        const char* why;
        std::uint8_t refusal;     // the login's code when the current password does not match
        const char16_t* current;  // the device's password is Secret42
        std::uint8_t changeCode;  // the code of a failing change
        ui::StringId message;
    };
    // Refusal code 25 with a wrong password shows 151. Codes 46 and 19 show 150 and 132 instead.
    // With the right password the refusal code is not used, and both failing change codes, 27 and
    // 50, show 125, though code 50 has a library text of its own.
    const Case cases[] = {
        {"current password refused", 25, u"wrong1", 0, 151},
        {"identifier refused", 46, u"wrong1", 0, 150},
        {"verify count not read", 19, u"wrong1", 0, 132},
        {"data block not written", 25, u"Secret42", 27, 125},
        {"hint too long for the device", 25, u"Secret42", 50, 125},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ui::ScriptedView localView;
        FakeLoader localLoader(&library);
        ui::ResourceStrings localStrings(KeyportStrings());
        CKEYPORTApp localApp(host, localView, localLoader, localStrings);
        device.refusalCode = c.refusal;
        // Copied so the lambda captures a value: the fake stays stored in the shared library after
        // this iteration's c is gone.
        const std::uint8_t changeCode = c.changeCode;
        library.changePassword = [changeCode](QdaRequest& r) {
            r.errorCode = changeCode;
            return r.changeOp == 2 ? 1 : 0;
        };
        localView.OnOpen(kLoginTemplate, [](ScriptedWindow& w) {
            w.Press(kOptionsButton);
            w.Press(kCancelButton);
        });
        localView.OnOpen(kChangePasswordTemplate, [&](ScriptedWindow& w) {
            w.Type(kCurrentEdit, c.current);
            w.Type(kNewEdit, u"NewOne55");
            w.Type(kConfirmEdit, u"NewOne55");
            w.Type(kNewHintEdit, u"a new hint");
            w.Press(kApplyButton);
            EXPECT_FALSE(w.closed());
            // Every case, whether the login or the write failed, leaves the focus on the
            // current-password edit.
            EXPECT_EQ(w.focus(), kCurrentEdit);
            w.Press(kChangeCancel);
        });
        localApp.Run(u"");
        EXPECT_EQ(localView.MessageIds(), std::vector<ui::StringId>{c.message});
        EXPECT_EQ(device.password, u"Secret42");
        device.open = false;
    }
}

TEST_F(KeyportTest, HintReadFailureLeavesTheFieldEmpty) {
    // Every change operation fails, including the hint read.
    library.changePassword = [](QdaRequest&) { return 0; };
    device.verifyCount = 1;
    view.OnOpen(kHintTemplate, [](ScriptedWindow& w) {
        EXPECT_TRUE(w.Text(kHintText).empty());
        EXPECT_FALSE(w.closed());
        w.Press(kHintOk);
    });
    view.OnOpen(kLoginTemplate, [&](ScriptedWindow& w) {
        // Three wrong passwords give messages 105, 105 and 106; the Hint button then shows 143
        // with no icon, and the hint dialog opens with an empty text.
        for (int i = 0; i < 3; ++i) {
            LoginWith(w, u"wrong99");
        }
        w.Press(kHintButton);
        w.Press(kCancelButton);
    });
    app.Run(u"");
    EXPECT_EQ(view.MessageIds(), (std::vector<ui::StringId>{105, 105, 106, 143}));
    EXPECT_EQ(view.messages()[3].message.icon, Icon::kNone);
    // The failed hint read was change operation 2.
    EXPECT_EQ(app.session().request.changeOp, 2);
}

// --- Library error texts -------------------------------------------------------------------

TEST_F(KeyportTest, LibraryErrorTexts) {
    Session& s = app.session();
    // A program named ACMELCK.EXE has the prefix ACME, which appears in the texts below as
    // ACMEKVX.VXD.
    s.names = ui::ProgramNames::From(u"E:\\ACMELCK.EXE");
    struct Case {
        std::uint8_t code;
        std::uint8_t media;
        const char16_t* text;
    };
    // For codes 11 and 28 the media argument picks the wording: 2 gives the flash-media text, 1
    // the hard-drive text.
    const Case cases[] = {
        {1, 1, u"Unable to load the file ACMEKVX.VXD!"},
        {3, 1, u"Device Control (GET_IVT) call failed for the device ACMEKVX.VXD!"},
        {2, 1, u"Unable to load the file WNASPI32.DLL."},
        {11, 2, u"Unable to write the file system of the flash media."},
        {11, 1, u"Unable to write the file system of the hard drive."},
        {28, 2, u"Unable to read the Flash Media Information."},
        {28, 1, u"Unable to read the Hard Drive Information."},
        {25, 1, u"Authentication verification failed"},
        {37, 1, u"Enabling the AES engine of the device failed."},
        {47, 1, u"Enabling the secure AES engine of the device failed."},
        {48, 1, u"Setting the AES key or IV of the device failed."},
        {50, 1, u"The password hint is too long. Please enter a shorter hint."},
        {51, 1, u"The password must not be empty. Please enter a password."},
        {52, 1, u"The device has no stamp record for the CD image. Nothing was written."},
    };
    for (const Case& c : cases) {
        const auto m = LibraryErrorMessage(s, c.code, c.media);
        ASSERT_TRUE(m.has_value()) << int(c.code);
        EXPECT_EQ(m->text, c.text) << int(c.code);
        // Every library text is shown with no icon, under the same caption as string 57344 in the
        // table test.
        EXPECT_EQ(m->icon, Icon::kNone);
        EXPECT_EQ(m->caption, u"Corvane Login ");
    }
    // Codes 0, 45, 49, 53 and above show nothing at all.
    for (const std::uint8_t quiet : {0, 45, 49, 53, 200, 255}) {
        EXPECT_FALSE(LibraryErrorMessage(s, quiet, 1).has_value()) << int(quiet);
    }
    // Every code from 1 to 48 but 45 has a text of its own, and 50 to 52.
    for (int code = 1; code <= 52; ++code) {
        // 49 is skipped as well as 45; it is one of the quiet codes above.
        if (code == 45 || code == 49) {
            continue;
        }
        const auto m = LibraryErrorMessage(s, static_cast<std::uint8_t>(code), 1);
        ASSERT_TRUE(m.has_value()) << code;
        EXPECT_FALSE(m->text.empty()) << code;
    }
}

TEST(KeyportStrings, TableIsOneOfAKind) {
    const auto& table = KeyportStrings();
    std::set<ui::StringId> ids;
    for (const auto& e : table.entries()) {
        // insert().second is false when an id is already in the set, so each repeated id is
        // reported once.
        EXPECT_TRUE(ids.insert(e.id).second) << "duplicate id " << e.id;
        EXPECT_NE(e.text, nullptr);
    }
    // Texts the program must show exactly.
    EXPECT_EQ(table.Load(57344), u"Corvane Login ");
    EXPECT_EQ(table.Load(101), u"&About Corvane Login  ");
    EXPECT_EQ(table.Load(144),
              u"Confirm Password doesn't match with New Password \rPlease reenter the password");
    EXPECT_EQ(table.Load(155),
              u"Password Security enabled succesfully.Please unplug and plug in the USB cable for "
              u"the changes to take effect.");
    EXPECT_EQ(table.Load(1025), u" Click this button to see the hint.");
    EXPECT_EQ(table.Load(1070), u"INI Entries in the path ");
    // An id that is not in the table loads an empty string.
    EXPECT_TRUE(table.Load(9999).empty());
    // Every string a library error shows is in the table.
    for (const auto& e : LibraryErrorTable()) {
        // Each library error's string id must be loadable, or that error would show an empty text.
        EXPECT_TRUE(table.Contains(e.id)) << int(e.code);
    }
}

}  // namespace
}  // namespace kvx::test
