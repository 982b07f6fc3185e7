/*
 * Decides whether a configuration file can serve the library. It returns a sentence naming the
 * first problem found, or an empty string when there is none. The checks run in this order: the
 * file exists, is not a directory, can be opened, is at most 1 MiB, is not blank, and has no NUL
 * bytes. The text is then read as a small INI file: lines are trimmed, ';' comments are skipped,
 * and section names and keys are compared in upper case. The file must have a [VENDOR] section
 * with, for one model index, both VIDn and PIDn set to non-empty values.
 */
#include "tools/kvx/config_check.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

namespace kvx::cli {
namespace {

// The library reads model indices 0 to 10.
constexpr int kModels = 11;
// Larger than any configuration file the device ships.
constexpr std::uintmax_t kLargestConfig = 1 << 20;

std::string Upper(std::string text) {
    // The cast to unsigned char keeps bytes above 127 valid for std::toupper.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

std::string Trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) {
        return {};
    }
    // For example, "  a b \r" gives "a b", and an all-whitespace string gives an empty one.
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

std::string ConfigProblem(const std::filesystem::path& file) {
    const std::string name = "the configuration file " + file.string();
    std::error_code ec;
    const auto status = std::filesystem::status(file, ec);
    // A failed status call is reported as the file not existing.
    if (ec || !std::filesystem::exists(status)) {
        return name + " does not exist";
    }
    if (std::filesystem::is_directory(status)) {
        return file.string() + " is a directory, not a configuration file";
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return "cannot read " + name + ": " + std::strerror(errno);
    }
    const std::uintmax_t size = std::filesystem::file_size(file, ec);
    // Files over 1 << 20 bytes, or whose size cannot be read, are rejected before the whole
    // content is read into memory.
    if (ec || size > kLargestConfig) {
        return name + " is damaged: it is not a small text file";
    }
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // A file of only whitespace counts as empty.
    if (Trimmed(text).empty()) {
        return name + " is empty";
    }
    if (text.find('\0') != std::string::npos) {
        return name + " is damaged: it is not text";
    }
    // The keys of the [VENDOR] section, upper case.
    std::istringstream lines(text);
    bool inVendor = false;
    bool vendorSeen = false;
    std::vector<std::string> keys;
    for (std::string line; std::getline(lines, line);) {
        line = Trimmed(line);
        if (line.empty() || line[0] == ';') {
            continue;
        }
        if (line.front() == '[') {
            // Every section header resets inVendor, and "[vendor]" matches as well. vendorSeen
            // stays true once a [VENDOR] section has appeared.
            inVendor = Upper(line) == "[VENDOR]";
            vendorSeen = vendorSeen || inVendor;
            continue;
        }
        const std::size_t equals = line.find('=');
        // Lines with an empty value, such as "VID0=", are not recorded. The key is everything
        // before the first '='.
        if (inVendor && equals != std::string::npos && !Trimmed(line.substr(equals + 1)).empty()) {
            keys.push_back(Upper(Trimmed(line.substr(0, equals))));
        }
    }
    if (!vendorSeen) {
        return name + " is damaged: it has no [VENDOR] section";
    }
    const auto has = [&](const std::string& key) {
        return std::find(keys.begin(), keys.end(), key) != keys.end();
    };
    // A model is found by its USB ids first; some commands (udev-rule) need nothing more.
    for (int i = 0; i < kModels; ++i) {
        const std::string n = std::to_string(i);
        // Both ids must share one index: VID2 with PID2 passes, but VID1 with only PID3 does not.
        if (has("VID" + n) && has("PID" + n)) {
            return {};
        }
    }
    return name + " names no device model: it names no USB vendor and product id (VIDn and PIDn)";
}

}  // namespace kvx::cli
