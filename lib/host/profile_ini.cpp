/*
 * Profile-file reading and writing is built on an in-memory Document. Load reads the bytes,
 * DetectEncoding picks the encoding from a byte-order mark or from UTF-8 validity, Decode turns
 * the bytes into UTF-16, and Parse splits the text into sections and entries. Reads go through
 * ValueIn over a loaded or parsed Document. Writes go through Change, which loads the file, edits
 * one entry and calls Store; Store serialises, re-encodes and replaces the file through a rename.
 * Names match by FoldCase comparison, and the first match wins. Read, ReadText and Change catch
 * every exception and report failure as an empty string or false.
 */
#include "host/profile_ini.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>
#include <vector>

#include "host/codepage.h"
#include "host/text.h"

namespace kvx::profile {
namespace {

// kUtf8Bom, kUtf16Le and kUtf16Be mean the bytes begin with that byte-order mark, which Decode
// skips and Encode writes back. kAnsi is chosen for bytes that are not valid UTF-8, and those
// bytes are read and written as Windows-1252.
enum class Encoding { kUtf8, kUtf8Bom, kUtf16Le, kUtf16Be, kAnsi };

struct Entry {
    std::u16string name;
    // Serialise writes a nullopt value as the bare name, so such lines, comments among them,
    // survive a rewrite. ValueIn treats them like a missing key and returns the default.
    std::optional<std::u16string> value;  // nullopt: a line without '='
};

// Names keep their spelling as found. Parse adds a new Section for every header, so duplicate
// headers stay separate, and FindSection only ever returns the first of them.
struct Section {
    std::u16string name;  // empty for the lines before the first header
    std::vector<Entry> entries;
};

// sections[0] is always the unnamed one.
struct Document {
    // Serialise writes no header for the unnamed first section, so its entries come out before the
    // first header again.
    std::vector<Section> sections;
    // Load overwrites this default with the detected encoding. Store writes in it unless the text
    // would not read back.
    Encoding encoding = Encoding::kUtf8;
};

// Blanks as the profile functions see them: C whitespace and the DOS end-of-file mark.
bool IsBlank(char16_t c) {
    // The range tab to CR covers tab, LF, VT, FF and CR.
    return c == u' ' || (c >= u'\t' && c <= u'\r') || c == 0x1A;
}

std::u16string_view TrimLeft(std::u16string_view s) {
    while (!s.empty() && IsBlank(s.front())) {
        s.remove_prefix(1);
    }
    return s;
}

std::u16string_view Trim(std::u16string_view s) {
    s = TrimLeft(s);
    while (!s.empty() && IsBlank(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

// Simple case folding for ASCII, Latin-1, Latin Extended-A, Greek and Cyrillic.
char16_t FoldCase(char16_t c) {
    // Shifts capitals by 0x20, e.g. 'A' 0x41 gives 0x61 and 0xC0 gives 0xE0. 0xD7 is left out of
    // the shift.
    if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) {
        return static_cast<char16_t>(c + 0x20);
    }
    if (c < 0x100) {
        return c;
    }
    if (c == 0x178) {
        return 0xFF;
    }
    // In these ranges the capital has the even code, so setting the low bit gives the small
    // letter, e.g. 0x100 gives 0x101. A small letter maps to itself.
    if ((c >= 0x100 && c <= 0x12F) || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) {
        return static_cast<char16_t>(c | 1);
    }
    // Here the capital has the odd code and steps up by one, e.g. 0x139 gives 0x13A, while even
    // codes stay.
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) {
        return static_cast<char16_t>((c & 1) != 0 ? c + 1 : c);
    }
    // These capitals lie 0x20 below their small letters, e.g. 0x391 gives 0x3B1. 0x3A2 is left out
    // of the shift.
    if ((c >= 0x391 && c <= 0x3AB && c != 0x3A2) || (c >= 0x410 && c <= 0x42F)) {
        return static_cast<char16_t>(c + 0x20);
    }
    // 0x400 to 0x40F move to 0x450 to 0x45F, e.g. 0x401 gives 0x451.
    if (c >= 0x400 && c <= 0x40F) {
        return static_cast<char16_t>(c + 0x50);
    }
    return c;
}

// FoldCase maps each code unit to exactly one code unit, so names of different lengths can never
// match and the length test is exact.
bool SameName(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (FoldCase(a[i]) != FoldCase(b[i])) {
            return false;
        }
    }
    return true;
}

// Splits on CR and LF separately, so a CRLF pair leaves an empty line that the blank check drops.
// A line starting with '[' is a header only when a ']' follows it. The name is the trimmed text up
// to the last ']', and anything after that bracket is dropped. Every other non-blank line becomes
// an entry of the latest section. For example, " a = b " gives name "a" and value "b". A '[' line
// without ']' becomes a bare name.
Document Parse(std::u16string_view text) {
    Document doc;
    doc.sections.emplace_back();
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find_first_of(u"\r\n", pos);
        if (end == std::u16string_view::npos) {
            end = text.size();
        }
        const std::u16string_view line = Trim(text.substr(pos, end - pos));
        // end + 1 skips the single break character. On a last line with no break, pos goes past
        // the size and ends the loop.
        pos = end + 1;
        if (line.empty()) {
            continue;
        }
        if (line.front() == u'[') {
            const std::size_t close = line.rfind(u']');
            if (close != std::u16string_view::npos && close > 0) {
                // close - 1 is the length between the brackets; for "[ab]", close is 3 and the
                // name taken is "ab".
                doc.sections.push_back({std::u16string(Trim(line.substr(1, close - 1))), {}});
                continue;
            }
        }
        Entry entry;
        const std::size_t equals = line.find(u'=');
        if (equals == std::u16string_view::npos) {
            entry.name = line;
        } else {
            entry.name = Trim(line.substr(0, equals));
            entry.value = std::u16string(Trim(line.substr(equals + 1)));
        }
        doc.sections.back().entries.push_back(std::move(entry));
    }
    return doc;
}

// Each entry becomes name=value or a bare name, and every line ends in CRLF. Blank lines and
// spacing around '=' are not kept, so even an unedited document can differ in bytes from the file
// it came from.
std::u16string Serialise(const Document& doc) {
    std::u16string out;
    for (const Section& section : doc.sections) {
        if (!section.name.empty()) {
            out += u'[';
            out += section.name;
            out += u"]\r\n";
        }
        for (const Entry& entry : section.entries) {
            out += entry.name;
            if (entry.value) {
                out += u'=';
                out += *entry.value;
            }
            out += u"\r\n";
        }
    }
    return out;
}

Section* FindSection(Document& doc, std::u16string_view name) {
    for (Section& section : doc.sections) {
        if (SameName(section.name, name)) {
            return &section;
        }
    }
    return nullptr;
}

Entry* FindEntry(Section& section, std::u16string_view name) {
    for (Entry& entry : section.entries) {
        if (SameName(entry.name, name)) {
            return &entry;
        }
    }
    return nullptr;
}

// Combines each byte pair into one code unit in the given order; e.g. 0x41 0x00 gives 0x0041
// little-endian. An odd trailing byte is ignored.
std::u16string FromUtf16Bytes(std::string_view bytes, bool bigEndian) {
    std::u16string out;
    out.reserve(bytes.size() / 2);
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto b0 = static_cast<std::uint8_t>(bytes[i]);
        const auto b1 = static_cast<std::uint8_t>(bytes[i + 1]);
        out.push_back(static_cast<char16_t>(bigEndian ? (b0 << 8) | b1 : (b1 << 8) | b0));
    }
    return out;
}

// Always starts with U+FEFF in the chosen byte order, so DetectEncoding classes the result as the
// same UTF-16 form. The reserve counts those two bytes.
std::string ToUtf16Bytes(std::u16string_view text, bool bigEndian) {
    std::string out;
    out.reserve(text.size() * 2 + 2);
    auto put = [&](char16_t u) {
        const auto hi = static_cast<char>(u >> 8);
        const auto lo = static_cast<char>(u & 0xFF);
        out.push_back(bigEndian ? hi : lo);
        out.push_back(bigEndian ? lo : hi);
    };
    put(0xFEFF);
    for (const char16_t u : text) {
        put(u);
    }
    return out;
}

// The byte-order marks are tested before UTF-8 validity, so FF FE at the start means UTF-16LE
// whatever follows.
Encoding DetectEncoding(std::string_view bytes) {
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        return Encoding::kUtf8Bom;
    }
    if (bytes.starts_with("\xFF\xFE")) {
        return Encoding::kUtf16Le;
    }
    if (bytes.starts_with("\xFE\xFF")) {
        return Encoding::kUtf16Be;
    }
    return IsValidUtf8(bytes) ? Encoding::kUtf8 : Encoding::kAnsi;
}

// The encoding must come from DetectEncoding on these same bytes, so that the mark dropped here (3
// bytes for UTF-8, 2 for UTF-16) is really present.
std::u16string Decode(std::string_view bytes, Encoding encoding) {
    switch (encoding) {
        case Encoding::kUtf8Bom:
            return FromUtf8(bytes.substr(3));
        case Encoding::kUtf16Le:
            return FromUtf16Bytes(bytes.substr(2), false);
        case Encoding::kUtf16Be:
            return FromUtf16Bytes(bytes.substr(2), true);
        case Encoding::kAnsi:
            return FromCp1252(bytes);
        case Encoding::kUtf8:
            break;
    }
    return FromUtf8(bytes);
}

// Mirrors Decode: each marked form writes its mark back, so the file keeps the mark it had.
std::string Encode(std::u16string_view text, Encoding encoding) {
    switch (encoding) {
        case Encoding::kUtf8Bom:
            return "\xEF\xBB\xBF" + ToUtf8(text);
        case Encoding::kUtf16Le:
            return ToUtf16Bytes(text, false);
        case Encoding::kUtf16Be:
            return ToUtf16Bytes(text, true);
        case Encoding::kAnsi:
            return ToCp1252(text);
        case Encoding::kUtf8:
            break;
    }
    return ToUtf8(text);
}

// The file's bytes; an empty string for a missing file, nullopt when it exists but cannot be read.
std::optional<std::string> LoadBytes(const std::filesystem::path& path) {
    std::error_code ec;
    // With an error code, a missing path reports not_found, while other failures set ec.
    // Directories and other non-regular types give nullopt.
    const auto status = std::filesystem::status(path, ec);
    if (status.type() == std::filesystem::file_type::not_found) {
        return std::string();
    }
    if (ec || status.type() != std::filesystem::file_type::regular) {
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Only bad() counts as a read error, since reaching the end of the file is expected here.
    if (in.bad()) {
        return std::nullopt;
    }
    return bytes;
}

// Returns nullopt only when LoadBytes does. A missing file becomes a Document holding just the
// empty unnamed section.
std::optional<Document> Load(const std::filesystem::path& path) {
    const std::optional<std::string> bytes = LoadBytes(path);
    if (!bytes) {
        return std::nullopt;
    }
    const Encoding encoding = DetectEncoding(*bytes);
    Document doc = Parse(Decode(*bytes, encoding));
    doc.encoding = encoding;
    return doc;
}

bool WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // close() flushes, so fail() also catches errors that only show at the flush, as well as a
    // stream that never opened.
    out.close();
    return !out.fail();
}

// Writes through a temporary file in the same folder and renames it over the target, so that a
// crash midway leaves the old file whole; writes in place when no temporary file can be made.
// A file that may not be written (no owner write permission, as the read-only attribute maps
// to) is refused rather than replaced by the rename.
bool Store(const std::filesystem::path& path, const Document& doc) {
    namespace fs = std::filesystem;
    const std::u16string text = Serialise(doc);
    std::string bytes = Encode(text, doc.encoding);
    // Text its own encoding would not read back as written (characters outside the code page,
    // or Windows-1252 bytes that now begin like a byte-order mark or now form UTF-8) is written
    // as UTF-8 with a byte-order mark, which always reads back.
    if (Decode(bytes, DetectEncoding(bytes)) != text) {
        bytes = Encode(text, Encoding::kUtf8Bom);
    }
    std::error_code ec;
    fs::path target = path;
    // A symbolic link is resolved, so the rename replaces the file it points to and not the link.
    if (fs::is_symlink(path, ec)) {
        target = fs::canonical(path, ec);
        if (ec) {
            return false;
        }
    }
    const fs::file_status previous = fs::status(target, ec);
    // For a new file, previous is not found, so the permission tests and the permission copy are
    // skipped.
    if (fs::exists(previous)) {
        if ((previous.permissions() & fs::perms::owner_write) == fs::perms::none ||
            !std::ofstream(target, std::ios::binary | std::ios::app)) {
            return false;
        }
    }
    // The temporary name is the target plus ".~" and the clock ticks shifted left by 8, XORed with
    // a per-process counter. Two calls within one clock tick still get different names.
    static std::atomic<unsigned> counter = 0;
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    const std::string suffix =
        ".~" + std::to_string((static_cast<unsigned long long>(stamp) << 8) ^ ++counter);
    fs::path temp = target;
    temp += std::u8string(suffix.begin(), suffix.end());
    if (WriteBytes(temp, bytes)) {
        if (fs::exists(previous)) {
            // The temporary file takes the old permission bits before the rename, so the target
            // keeps its mode.
            fs::permissions(temp, previous.permissions(), ec);
        }
        fs::rename(temp, target, ec);
        if (!ec) {
            return true;
        }
    }
    // On any failure of the temporary route, the temporary file is removed and the target is
    // truncated and written directly, which is not atomic.
    fs::remove(temp, ec);
    return WriteBytes(target, bytes);
}

bool BreaksLines(std::u16string_view s) {
    return s.find_first_of(u"\r\n") != s.npos;
}

// Sets (value) or removes (no value) one key; false when the file cannot be read or written.
bool Change(std::u16string_view sectionName, std::u16string_view keyName,
            std::optional<std::u16string_view> value, const std::filesystem::path& path) {
    try {
        std::optional<Document> doc = Load(path);
        if (!doc) {
            return false;
        }
        // Names are trimmed for lookup, so " Key " finds "Key".
        Section* found = FindSection(*doc, Trim(sectionName));
        Entry* entry = found != nullptr ? FindEntry(*found, Trim(keyName)) : nullptr;
        if (!value) {
            if (entry == nullptr) {
                // Deleting from a missing file or a missing section returns true without creating
                // or rewriting anything.
                return true;
            }
            // entry points into found->entries, so its offset from data() gives the iterator to
            // erase.
            found->entries.erase(found->entries.begin() + (entry - found->entries.data()));
            return Store(path, *doc);
        }
        // Only leading blanks are dropped. Trailing ones are written, but Parse trims them again
        // on the next read.
        const std::u16string_view text = TrimLeft(*value);
        // An unchanged value skips the write, leaving the file's bytes, blank lines and spacing
        // untouched.
        if (entry != nullptr && entry->value == text) {
            return true;
        }
        // New names keep trailing blanks as the system writes them; reading trims them anyway.
        if (found == nullptr) {
            found = &doc->sections.emplace_back(Section{std::u16string(TrimLeft(sectionName)), {}});
        }
        if (entry == nullptr) {
            entry = &found->entries.emplace_back(Entry{std::u16string(TrimLeft(keyName)), {}});
        }
        entry->value = std::u16string(text);
        return Store(path, *doc);
    } catch (...) {
        return false;  // out of memory or a filesystem exception: the call just fails
    }
}

// The value of a key in a loaded document, or in none (the default).
std::u16string ValueIn(std::optional<Document> doc, std::u16string_view section,
                       std::u16string_view key, std::u16string_view defaultValue,
                       std::size_t maxChars) {
    // maxChars counts a terminating slot, so the result holds at most maxChars - 1 code units; 0
    // leaves no room.
    if (maxChars == 0) {
        return {};
    }
    try {
        // A default loses its trailing spaces (not other blanks), never its first character.
        while (defaultValue.size() > 1 && defaultValue.back() == u' ') {
            defaultValue.remove_suffix(1);
        }
        std::u16string value(defaultValue);
        if (doc) {
            if (Section* found = FindSection(*doc, Trim(section))) {
                Entry* entry = FindEntry(*found, Trim(key));
                if (entry != nullptr && entry->value) {
                    value = *entry->value;
                }
            }
        }
        // Quotes are stripped after the default was chosen, so a quoted default loses them as
        // well. "'ab'" gives ab, while a value with mismatched quotes is kept whole.
        if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
            value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
        }
        // With maxChars 4, "abcdef" gives "abc". If the cut leaves a high surrogate last, it is
        // dropped too, so the result can be one unit shorter.
        if (value.size() > maxChars - 1) {
            value.resize(maxChars - 1);
            if (!value.empty() && value.back() >= 0xD800 && value.back() <= 0xDBFF) {
                value.pop_back();  // half of a pair is no character
            }
        }
        return value;
    } catch (...) {
        return {};
    }
}

}  // namespace

// An unreadable file (nullopt) and a missing file both end in the default.
std::u16string Read(std::u16string_view section, std::u16string_view key,
                    std::u16string_view defaultValue, const std::filesystem::path& path,
                    std::size_t maxChars) {
    try {
        return ValueIn(Load(path), section, key, defaultValue, maxChars);
    } catch (...) {
        return {};
    }
}

std::u16string ReadText(std::u16string_view section, std::u16string_view key,
                        std::u16string_view defaultValue, std::u16string_view text,
                        std::size_t maxChars) {
    try {
        return ValueIn(Parse(text), section, key, defaultValue, maxChars);
    } catch (...) {
        return {};
    }
}

bool Write(std::u16string_view section, std::u16string_view key, std::u16string_view value,
           const std::filesystem::path& path) {
    // These checks run before any file access, so a rejected name or value leaves the file
    // untouched.
    if (BreaksLines(section) || BreaksLines(key) || BreaksLines(value) ||
        key.find(u'=') != key.npos || Trim(key).starts_with(u'[')) {
        return false;
    }
    return Change(section, key, value, path);
}

bool DeleteKey(std::u16string_view section, std::u16string_view key,
               const std::filesystem::path& path) {
    return Change(section, key, std::nullopt, path);
}

// Uses the same detection as Load, so ReadText over this result parses the same text Read would
// parse from the file.
std::u16string DecodeFileText(std::string_view bytes) {
    return Decode(bytes, DetectEncoding(bytes));
}

}  // namespace kvx::profile
