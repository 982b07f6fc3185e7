/*
 * Turns a window's controls and a message box into plain text for the console. Labels get their
 * '&' letter underlined with ANSI codes when the style allows, edits are drawn in brackets (braces
 * when disabled, stars for passwords), buttons are gathered onto one line, progress becomes a
 * 20-cell bar, and text is wrapped to the console width with a surrogate pair counted as one
 * character. A label directly followed by a shown edit shares its line. A RenderStyle with zero
 * columns turns wrapping off.
 */
#include "common/terminal_render.h"

#include <algorithm>

#include "host/text.h"

namespace kvx::ui {
namespace {

constexpr std::size_t kEditWidth = 24;  // edits without a limit of their own
constexpr std::size_t kWidestEdit = 40;
constexpr unsigned kProgressCells = 20;  // one cell for every 5 %
constexpr std::size_t kIndent = 2;       // "  " before a label line, "| " before a box line

const char* IconWord(Icon icon) {
    switch (icon) {
        case Icon::kError:
            // The leading space lets the word follow the caption directly.
            return " (error)";
        case Icon::kInformation:
            return " (information)";
        case Icon::kWarning:
            return " (warning)";
        case Icon::kQuestion:
            return " (question)";
        case Icon::kNone:
            break;
    }
    return "";
}

bool IsTrailSurrogate(char16_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

// Characters on the screen: a surrogate pair is one.
std::size_t Width(std::u16string_view text) {
    // Every unit except a trail surrogate counts, so a pair counts once and a lone surrogate also
    // counts as one.
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char16_t u) { return !IsTrailSurrogate(u); }));
}

// The longest head of `word` that is at most `width` characters wide, never half a pair.
std::size_t HeadUnits(std::u16string_view word, std::size_t width) {
    std::size_t units = 0;
    std::size_t chars = 0;
    while (units < word.size()) {
        // Example: width 3 on "ab" followed by a pair takes a, b and the pair: four units, three
        // characters.
        const std::size_t next =
            units + 1 < word.size() && IsTrailSurrogate(word[units + 1]) ? 2 : 1;
        if (chars + 1 > width) {
            break;
        }
        units += next;
        ++chars;
    }
    return units;
}

void WrapLine(std::u16string_view line, std::size_t width, std::vector<std::u16string>& out) {
    // A line that already fits, or any line when wrapping is off, goes out unchanged with all its
    // spaces; otherwise runs of spaces collapse into single ones.
    if (width == 0 || Width(line) <= width) {
        out.emplace_back(line);
        return;
    }
    std::u16string current;
    std::size_t at = 0;
    while (at < line.size()) {
        // npos is cut to the line's end, so the last word runs to the end and at then passes the
        // size, which ends the loop.
        const std::size_t end = std::min(line.find(u' ', at), line.size());
        std::u16string_view word = line.substr(at, end - at);
        at = end + 1;
        if (word.empty()) {
            continue;
        }
        // Example: width 10, current "abc" and word "defgh" give 3 + 1 + 5 = 9, so the word joins
        // the line.
        if (!current.empty() && Width(current) + 1 + Width(word) <= width) {
            current += u' ';
            current += word;
            continue;
        }
        if (!current.empty()) {
            out.push_back(current);
            current.clear();
        }
        // A word wider than the line is cut into pieces of width characters, each on its own line,
        // and its remainder starts the next line. Width is at least 1 here, so HeadUnits always
        // takes one character or more and the loop ends.
        while (Width(word) > width) {
            const std::size_t head = HeadUnits(word, width);
            out.emplace_back(word.substr(0, head));
            word.remove_prefix(head);
        }
        current = word;
    }
    // Pushed even when empty, so a line of only spaces still yields one blank line.
    out.push_back(current);
}

// The width left for a text behind the indent; 0 (no wrapping) stays 0.
std::size_t TextWidth(const RenderStyle& style) {
    // Example: 80 columns leave 79 - 2 = 77; one or two columns are raised to 3 and leave 1, so
    // only zero columns give 0.
    return style.columns == 0 ? 0 : std::max<std::size_t>(style.columns - 1, kIndent + 1) - kIndent;
}

std::string Edit(const ControlState& c) {
    // Width is the limit (24 without one), widened to the text's length in units, capped at 40;
    // example: limit 10 and 3 units give 3 characters and 7 spaces. Text over 40 units is not cut
    // and gets no padding.
    const std::size_t width =
        std::min(kWidestEdit, std::max(c.limit != 0 ? c.limit : kEditWidth, c.text.size()));
    std::string inside =
        c.kind == ControlKind::kPasswordEdit ? std::string(c.text.size(), '*') : ToUtf8(c.text);
    inside += std::string(width - std::min(width, c.text.size()), ' ');
    return c.enabled ? "[" + inside + "]" : "{" + inside + "}";
}

}  // namespace

std::vector<std::u16string> WrapText(std::u16string_view text, std::size_t width) {
    std::vector<std::u16string> lines;
    std::size_t start = 0;
    // A CR LF pair counts as one break, while a lone CR or LF each break the line. Text ending in
    // a break yields a final empty line. Example: "a\r\nb" gives "a" and "b".
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == u'\r' || text[i] == u'\n') {
            WrapLine(text.substr(start, i - start), width, lines);
            if (i + 1 < text.size() && text[i] == u'\r' && text[i + 1] == u'\n') {
                ++i;
            }
            start = i + 1;
        }
    }
    return lines;
}

std::string RenderLabel(std::u16string_view text, bool underline, bool ansi) {
    // The text goes out in runs, so that characters of two UTF-16 units stay whole.
    std::string out;
    std::u16string run;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // "&&" leaves one literal '&', and a trailing '&' stays as it is; without underlining or
        // ANSI the mark is dropped and the letter kept. Example: "&Open" becomes ESC[4m, "O",
        // ESC[24m, "pen".
        if (text[i] == u'&' && i + 1 < text.size()) {
            ++i;
            if (text[i] != u'&' && underline && ansi) {
                // A high surrogate followed by its trail is underlined as one character.
                const bool pair = text[i] >= 0xD800 && text[i] <= 0xDBFF && i + 1 < text.size() &&
                                  IsTrailSurrogate(text[i + 1]);
                const std::size_t units = pair ? 2 : 1;
                out += ToUtf8(run) + "\x1b[4m" + ToUtf8(text.substr(i, units)) + "\x1b[24m";
                run.clear();
                i += units - 1;
                continue;
            }
        }
        run += text[i];
    }
    return out + ToUtf8(run);
}

std::string RenderWindow(const BasicWindow& w, std::u16string_view tip, const RenderStyle& style) {
    std::string out = "=== " + ToUtf8(w.title()) + " ===\n";
    std::string buttons;
    const auto& controls = w.controls();
    const auto marker = [&w](const ControlState& c) {
        return std::string(c.id == w.focus() ? "> " : "  ");
    };
    const auto label = [&style](std::u16string_view text) {
        return RenderLabel(text, true, style.ansi);
    };
    // Buttons are only collected here and printed after all other controls, on one line; the
    // focused field gets "> ".
    for (std::size_t i = 0; i < controls.size(); ++i) {
        const ControlState& c = controls[i];
        if (!c.shown) {
            continue;
        }
        switch (c.kind) {
            case ControlKind::kStatic: {
                const ControlState* next = i + 1 < controls.size() ? &controls[i + 1] : nullptr;
                // The label and the edit after it are drawn as one line with the edit's focus
                // marker, the label is not wrapped, and i skips the edit.
                if (next != nullptr && next->IsEdit() && next->shown) {
                    out += marker(*next) + label(c.text) + " " + Edit(*next) + "\n";
                    ++i;
                    break;
                }
                for (const auto& line : WrapText(c.text, TextWidth(style))) {
                    out += "  " + label(line) + "\n";
                }
                break;
            }
            case ControlKind::kEdit:
            case ControlKind::kPasswordEdit:
            case ControlKind::kReadOnlyEdit:
                out += marker(c) + Edit(c) + "\n";
                break;
            case ControlKind::kButton:
            case ControlKind::kDefaultButton: {
                const std::string text = label(c.text);
                const bool isDefault = c.id == w.defaultButton();
                // A disabled button is shown in braces even when it is the default.
                std::string shown = !c.enabled  ? "{ " + text + " }"
                                    : isDefault ? "[[" + text + "]]"
                                                : "[ " + text + " ]";
                buttons += (c.id == w.focus() ? ">" : " ") + shown + " ";
                break;
            }
            case ControlKind::kProgress: {
                // The bar alone: the dialog's own percentage label says the number, once.
                const unsigned filled = std::min(c.progress, 100u) / (100 / kProgressCells);
                out += "  [" + std::string(filled, '#') +
                       std::string(kProgressCells - filled, '.') + "]\n";
                break;
            }
            case ControlKind::kIcon:
                break;
        }
    }
    if (!buttons.empty()) {
        out += buttons + "\n";
    }
    if (!tip.empty()) {
        out += "  Tip: " + ToUtf8(tip) + "\n";
    }
    return out;
}

std::string RenderBox(const Message& m, bool yesFocused, const RenderStyle& style) {
    std::string out = "\n+--- " + ToUtf8(m.caption) + IconWord(m.icon) + " ---\n";
    for (const auto& line : WrapText(m.text, TextWidth(style))) {
        out += "| " + ToUtf8(line) + "\n";
    }
    if (m.buttons == Buttons::kYesNo) {
        // The focused button carries '>'; an OK box always shows OK focused.
        out += yesFocused ? "+ >[[Yes]]  [ No ]\n" : "+  [ Yes ] >[[No]]\n";
    } else {
        out += "+ >[[OK]]\n";
    }
    return out;
}

}  // namespace kvx::ui
