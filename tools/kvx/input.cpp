/*
 * Reads secrets and answers from standard input. ReadLine pulls bytes through ReadInputByte and
 * decodes them with Utf8Decoder into UTF-16 units; it stores units up to the capacity but counts
 * the whole line. ReadPassword and ReadHint apply length rules on top of ReadLine. ReadNewPassword
 * loops over ReadPassword and adds a confirmation, and Confirm reads a plain yes or no. The member
 * ended_ is shared: once input has ended, no retry is offered. Buffers that held decoded bytes are
 * wiped with SecureWipe.
 */
#include "tools/kvx/input.h"

#include <cstdio>
#include <vector>

#include "tools/kvx/failure.h"
#include "tools/kvx/terminal.h"

namespace kvx::cli {
namespace {

// Decodes UTF-8 one byte at a time into UTF-16 units.
class Utf8Decoder {
  public:
    // Feeds a byte; returns the number of units completed (0 to 2) into out. Throws on bad input.
    int Feed(unsigned char byte, char16_t out[2]) {
        if (pending_ == 0) {
            if (byte < 0x80) {
                out[0] = byte;
                return 1;
            }
            if (byte >= 0xC2 && byte <= 0xF4) {
                // Lead bytes 0xC2 to 0xDF expect one continuation byte, 0xE0 to 0xEF two, and 0xF0
                // to 0xF4 three; 0x80 to 0xC1 and anything above 0xF4 are refused below.
                pending_ = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : 1;
                // The mask keeps the lead byte's payload bits: 0x1F, 0x0F or 0x07. Example: 0xC3
                // gives pending 1 and code 0x03, and then 0xA9 gives (0x03 << 6) | 0x29 = 0xE9.
                code_ = byte & (0x3F >> pending_);
                return 0;
            }
            throw Failure(kExitUsage, "the input is not UTF-8 text");
        }
        if ((byte & 0xC0) != 0x80) {
            throw Failure(kExitUsage, "the input is not UTF-8 text");
        }
        code_ = (code_ << 6) | (byte & 0x3F);
        if (--pending_ != 0) {
            return 0;
        }
        const char32_t code = code_;
        code_ = 0;
        if (code < 0x10000) {
            out[0] = static_cast<char16_t>(code);
            return 1;
        }
        // A code point above the Basic Multilingual Plane becomes a surrogate pair. Example:
        // U+1F600 minus 0x10000 is 0xF600; shifting right by 10 gives 0x3D, so 0xD83D, and the low
        // ten bits 0x200 give 0xDE00.
        out[0] = static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
        out[1] = static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
        return 2;
    }
    // Wipes any partly decoded code point that a line left behind.
    ~Utf8Decoder() { SecureWipe(&code_, sizeof code_); }

  private:
    int pending_ = 0;
    char32_t code_ = 0;
};

}  // namespace

void Password::Wipe() {
    SecureWipe(units_, sizeof units_);
    length_ = 0;
}

bool InputSource::Terminal() const {
    // With --password-stdin this is always false, so piped input gets no prompts, no retries and
    // no confirmations.
    return !fromStdin_ && InputIsTerminal();
}

bool InputSource::Interactive() const {
    return Terminal();
}

void InputSource::Prompt(const char* prompt) const {
    if (Terminal()) {
        std::fputs(prompt, stderr);
        std::fflush(stderr);
    }
}

bool InputSource::ReadLine(char16_t* units, std::size_t capacity, std::size_t& length) {
    Utf8Decoder decoder;
    length = 0;
    // Records whether any byte came at all, so that a last line without a newline still counts,
    // while input that ends at once returns false.
    bool any = false;
    for (;;) {
        const int byte = ReadInputByte();
        if (byte == kInputEnded) {
            ended_ = true;
            return any;
        }
        any = true;
        if (byte == '\n') {
            return true;
        }
        char16_t decoded[2] = {};
        const int n = decoder.Feed(static_cast<unsigned char>(byte), decoded);
        for (int i = 0; i < n; ++i) {
            // Units past the capacity are counted but not stored, so callers see a length greater
            // than the capacity and reject the line rather than cutting it short.
            if (length < capacity) {
                units[length] = decoded[i];
            }
            ++length;
        }
        SecureWipe(decoded, sizeof decoded);
    }
}

void InputSource::ReadPassword(const char* prompt, Password& out) {
    if (!fromStdin_ && !InputIsTerminal()) {
        throw Failure(kExitUsage,
                      "a password is needed: type it on a terminal, or give one per line on "
                      "standard input with --password-stdin");
    }
    // Wiping first means a failed read leaves no earlier password behind in out.
    out.Wipe();
    bool got = false;
    {
        // Echo goes off before the prompt shows: switching it drops input not yet read, which
        // must not be what the user typed after seeing the prompt.
        const ScopedNoEcho noEcho;
        Prompt(prompt);
        got = ReadLine(out.units_, std::size(out.units_), out.length_);
        // Adds the line break that the user's Enter did not show while echo was off.
        if (Terminal()) {
            std::fputs("\n", stderr);
        }
    }
    // A Windows line end leaves its carriage return.
    if (out.length_ > 0 && out.length_ <= std::size(out.units_) &&
        out.units_[out.length_ - 1] == u'\r') {
        // The bound check matters for an overlong line, whose last unit was never stored; such a
        // line still fails the length rule below.
        out.units_[--out.length_] = 0;
    }
    if (!got) {
        out.Wipe();
        throw Failure(kExitUsage, "no password given: the input ended");
    }
    // length_ counts every unit of the line, so a line longer than the buffer exceeds
    // kPasswordChars here.
    if (out.length_ < ui::kShortestPassword || out.length_ > ui::kPasswordChars) {
        out.Wipe();
        throw Failure(kExitUsage, "a password has " + std::to_string(ui::kShortestPassword) +
                                      " to " + std::to_string(ui::kPasswordChars) + " characters");
    }
}

void InputSource::ReadNewPassword(Password& out,
                                  const std::function<std::string(std::u16string_view)>& problem) {
    // Only a terminal gets more than one attempt; from standard input the first mistake ends the
    // command.
    const int attempts = Terminal() ? kNewPasswordAttempts : 1;
    for (int attempt = 1;; ++attempt) {
        try {
            ReadPassword("New password: ", out);
            if (const std::string wrong = problem(out.view()); !wrong.empty()) {
                out.Wipe();
                throw Failure(kExitUsage, wrong);
            }
            // A local Password whose destructor wipes the confirmation on return and on throw
            // alike.
            Password again;
            ReadPassword("Confirm new password: ", again);
            if (out.view() != again.view()) {
                out.Wipe();
                throw Failure(kExitUsage, "the new password and its confirmation differ");
            }
            return;
        } catch (const Failure& failure) {
            // Rethrows once the attempts are used up or input has ended; for example, the first
            // failure of three prints "...; try again (2 of 3)".
            if (attempt >= attempts || ended_) {
                throw;
            }
            std::fprintf(stderr, "%s; try again (%d of %d)\n", failure.what(), attempt + 1,
                         attempts);
        }
    }
}

std::u16string InputSource::ReadHint(const char* prompt) {
    if (!fromStdin_ && !InputIsTerminal()) {
        throw Failure(kExitUsage,
                      "a hint is needed: give it with --hint, on a terminal, or as "
                      "the next line of standard input with --password-stdin");
    }
    Prompt(prompt);
    // A hint must stay shorter than kHintUnits, so a length that reaches the buffer size marks a
    // line that was too long, whether it was stored whole or not.
    std::vector<char16_t> units(ui::kHintUnits);
    std::size_t length = 0;
    if (!ReadLine(units.data(), units.size(), length)) {
        throw Failure(kExitUsage, "no hint given: the input ended");
    }
    if (length > 0 && length <= units.size() && units[length - 1] == u'\r') {
        --length;
    }
    if (length >= units.size()) {
        throw Failure(kExitUsage, "the hint is longer than " + std::to_string(units.size() - 1) +
                                      " characters");
    }
    std::u16string hint(units.data(), length);
    // Also enforces the shortest length, which the checks above leave alone.
    CheckHint(hint);
    return hint;
}

void CheckHint(std::u16string_view hint) {
    // Lengths are counted in UTF-16 units, so a character outside the Basic Multilingual Plane
    // counts as two.
    if (hint.size() < ui::kShortestHint) {
        throw Failure(kExitUsage,
                      "a hint has at least " + std::to_string(ui::kShortestHint) + " characters");
    }
    if (hint.size() >= ui::kHintUnits) {
        throw Failure(kExitUsage, "the hint is longer than " + std::to_string(ui::kHintUnits - 1) +
                                      " characters");
    }
}

bool InputSource::Confirm(const std::string& question) {
    // Without a person at a terminal the answer is no, so a scripted run never confirms by
    // default.
    if (!Interactive()) {
        return false;
    }
    std::fputs((question + " [y/N] ").c_str(), stderr);
    std::fflush(stderr);
    std::string answer;
    for (int byte = ReadInputByte(); byte != kInputEnded && byte != '\n'; byte = ReadInputByte()) {
        answer.push_back(static_cast<char>(byte));
    }
    // Only these four exact answers count as yes: "Yes", " y" or a line ending in a carriage
    // return count as no.
    return answer == "y" || answer == "Y" || answer == "yes" || answer == "YES";
}

}  // namespace kvx::cli
