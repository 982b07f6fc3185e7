/*
 * Builds message boxes from loaded strings under the program's caption, and keeps the request
 * record the device library reads: the program's drive letter, the check for its removal, the
 * fixed-size password and hint fields, and the wipe of the password. The destructor wipes the
 * password, so it does not outlive the session.
 */
#include "common/program_session.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "crypto/wipe.h"
#include "host/text.h"

namespace kvx::ui {

ProgramSession::ProgramSession(Host& hostIn, View& viewIn, const StringSource& stringsIn,
                               SessionTexts texts)
    : host(hostIn), view(viewIn), strings(stringsIn), texts_(texts) {}

ProgramSession::~ProgramSession() {
    WipePassword();
}

Message ProgramSession::Text(StringId id, Icon icon) const {
    return Composed(String(id), id, icon);
}

Message ProgramSession::Composed(std::u16string text, StringId id, Icon icon) const {
    Message m;
    m.text = std::move(text);
    m.caption = String(texts_.caption);
    m.id = id;
    m.icon = icon;
    return m;
}

Message ProgramSession::LibraryMissing() const {
    // Example: the load-library text, then libraryPath, ". ", then the file-present text; the
    // message keeps loadLibrary as its id.
    return Composed(FormatStrings(u"%s%s. %s", {String(texts_.loadLibrary), libraryPath,
                                                String(texts_.filePresent)}),
                    texts_.loadLibrary, Icon::kError);
}

bool ProgramSession::StoreProgramDrive() {
    const char16_t letter = names.driveLetter;
    // Slots are tried in order and a zero slot is skipped; a program on a drive takes the slot
    // equal to its letter, and a native program takes the first non-zero slot. On false the
    // record's drive letter is left unchanged.
    for (const std::uint8_t slot : request.cdLetters) {
        if (slot != 0 && (slot == letter || names.Native())) {
            request.driveLetter = slot;
            return true;
        }
    }
    return false;
}

bool ProgramSession::DeviceGone() const {
    const std::uint8_t letter = request.driveLetter;
    // Any value outside 'A'-'Z', such as the 0 before a drive is stored, never counts as gone, so
    // nothing closes before the device is known.
    if (letter < 'A' || letter > 'Z') {
        return false;
    }
    // Example: 'E' tests bit 4, value 16.
    return (host.LogicalDriveMask() & (1u << (letter - 'A'))) == 0;
}

void ProgramSession::PutPassword(std::u16string_view password) {
    // The field's capacity in units is passed, so the write stays within the array.
    WriteFixedUtf16(password, request.password, std::extent_v<decltype(request.password)>);
}

void ProgramSession::PutHint(std::u16string_view hint) {
    WriteFixedUtf16(hint, request.hint, std::extent_v<decltype(request.hint)>);
}

std::u16string ProgramSession::Hint() const {
    return ReadFixedUtf16(request.hint, std::extent_v<decltype(request.hint)>);
}

void ProgramSession::WipePassword() {
    // Only the password bytes, found by their offset in the record, are wiped; the hint and other
    // fields stay.
    SecureWipe(reinterpret_cast<std::byte*>(&request) + offsetof(QdaRequest, password),
               sizeof request.password);
}

void ProgramSession::ShowStoredHint(Window& window, ControlId field, StringId failed) {
    // The operation code is set before the call; the hint is then taken from the record's hint
    // field.
    request.changeOp = QDA_CHANGE_READ_HINT;
    if (const auto read = lib().ChangePassWord(request)) {
        // An empty result shows nothing; zero means the device refused and the message is shown.
        if (*read != 0) {
            window.SetText(field, Hint());
        } else {
            window.ShowMessage(Text(failed));
        }
    }
}

void ProgramSession::CreateTooltips(Window& window, StringId failed) const {
    if (!window.CreateTooltips()) {
        window.ShowMessage(Text(failed));
    }
}

}  // namespace kvx::ui
