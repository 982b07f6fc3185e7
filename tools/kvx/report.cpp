/*
 * Prints a command's report. Report collects fields in an ordered JSON object. With JSON output it
 * prints them as one line after "command" and "ok". Otherwise it prints them as aligned key lines,
 * followed by a table for the key chosen by ShowAsTable. PlainText, AlignedLines and Table turn
 * values into text and pad each column to its widest entry.
 */
#include "tools/kvx/report.h"

#include <algorithm>
#include <cstdio>

namespace kvx::cli {
namespace {

// Space between table columns.
constexpr std::size_t kColumnGap = 2;

std::string Padded(const std::string& text, std::size_t width) {
    // Text already as wide as the width, or wider, is kept whole, unpadded.
    return text + std::string(width > text.size() ? width - text.size() : 0, ' ');
}

std::string WithoutTrailingSpace(std::string line) {
    // find_last_not_of gives npos on an all-space line, and npos + 1 is 0, so the whole line is
    // erased.
    line.erase(line.find_last_not_of(' ') + 1);
    return line;
}

}  // namespace

std::string PlainText(const Json& value) {
    if (value.is_string()) {
        return value.get<std::string>();
    }
    if (value.is_boolean()) {
        return value.get<bool>() ? "yes" : "no";
    }
    if (value.is_null()) {
        return "-";
    }
    if (value.is_array()) {
        std::string joined;
        for (const auto& item : value) {
            // Items that are lists are flattened by the same call.
            joined += (joined.empty() ? "" : ", ") + PlainText(item);
        }
        // An empty list shows as "-", like null.
        return joined.empty() ? "-" : joined;
    }
    // Numbers and objects come out as their JSON text.
    return value.dump();
}

std::string AlignedLines(const std::vector<std::pair<std::string, std::string>>& lines) {
    std::size_t width = 0;
    for (const auto& [key, value] : lines) {
        // One more for the colon.
        width = std::max(width, key.size() + 1);
    }
    std::string text;
    for (const auto& [key, value] : lines) {
        // For keys "id" and "size", width is 5 and each label is padded to 6, giving "size: 12"
        // and "id:   3". An empty value leaves no trailing spaces.
        text += WithoutTrailingSpace(Padded(key + ":", width + 1) + value) + "\n";
    }
    return text;
}

std::string Table(const Json& records, const std::vector<Column>& columns) {
    // Row 0 holds the headings, so they count towards the column widths.
    std::vector<std::vector<std::string>> rows(1);
    for (const Column& c : columns) {
        rows[0].push_back(c.heading);
    }
    for (const auto& record : records) {
        std::vector<std::string>& row = rows.emplace_back();
        for (const Column& c : columns) {
            // A record without the key shows "-".
            row.push_back(record.contains(c.key) ? PlainText(record[c.key]) : "-");
        }
    }
    std::vector<std::size_t> widths(columns.size());
    for (const auto& row : rows) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            widths[i] = std::max(widths[i], row[i].size());
        }
    }
    std::string text;
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            // Every cell gets two spaces after it; those after the last cell are trimmed below.
            line += Padded(row[i], widths[i] + kColumnGap);
        }
        text += WithoutTrailingSpace(line) + "\n";
    }
    return text;
}

Report::Report(std::string command, bool json) : command_(std::move(command)), json_(json) {}

void Report::ShowAsTable(std::string key, std::vector<Column> columns) {
    tableKey_ = std::move(key);
    columns_ = std::move(columns);
}

void Report::PrintSuccess() const {
    if (json_) {
        Json out = {{"command", command_}, {"ok", true}};
        // update overwrites existing keys, so a field named "command" or "ok" replaces these.
        out.update(fields_);
        std::printf("%s\n", out.dump().c_str());
        std::fflush(stdout);
        return;
    }
    std::vector<std::pair<std::string, std::string>> lines;
    for (const auto& [key, value] : fields_.items()) {
        // The table's key and hidden keys are left out of the aligned lines.
        if (key != tableKey_ && std::find(hidden_.begin(), hidden_.end(), key) == hidden_.end()) {
            lines.emplace_back(key, PlainText(value));
        }
    }
    std::string text = AlignedLines(lines);
    // No table is printed when the command never set its key.
    if (!tableKey_.empty() && fields_.contains(tableKey_)) {
        text += Table(fields_[tableKey_], columns_);
    }
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

void Report::PrintFailure(const Json& error) const {
    // In text mode a failure prints nothing here.
    if (json_) {
        Json out = {{"command", command_}, {"ok", false}};
        out.update(fields_);
        // Set after the fields, so it replaces any field named "error".
        out["error"] = error;
        std::printf("%s\n", out.dump().c_str());
        std::fflush(stdout);
    }
}

}  // namespace kvx::cli
