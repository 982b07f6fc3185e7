#include "common/code_page.h"

#include <string>

#include "crypto/wipe.h"

namespace kvx::ui {

bool FitsCodePage(Host& host, std::u16string_view text) {
    // Both copies may hold a password: wiped before they go.
    std::string ansi = host.ToAnsi(text);
    std::u16string back = host.FromAnsi(ansi);
    const bool fits = back == text;
    SecureWipe(ansi.data(), ansi.size());
    SecureWipe(back.data(), back.size() * sizeof(char16_t));
    return fits;
}

}  // namespace kvx::ui
