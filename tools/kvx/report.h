// What a kvx command reports: one JSON object on stdout with --json, else aligned "key  value"
// lines in the order the command set them, and a list of records as a table.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace kvx::cli {

using Json = nlohmann::ordered_json;

// One column of a table: the record's key and the heading above it.
struct Column {
    std::string key;
    std::string heading;
};

class Report {
  public:
    Report(std::string command, bool json);

    const std::string& command() const { return command_; }
    Json& fields() { return fields_; }
    // The list at `key` is shown as a table of these columns; keys in `hidden` only in JSON.
    void ShowAsTable(std::string key, std::vector<Column> columns);
    void HideInText(std::string key) { hidden_.push_back(std::move(key)); }
    // Prints the report of a command that succeeded.
    void PrintSuccess() const;
    // Prints the report of a failed command (JSON only: the message goes to stderr anyway).
    void PrintFailure(const Json& error) const;

  private:
    std::string command_;
    bool json_;
    Json fields_ = Json::object();
    std::string tableKey_;
    std::vector<Column> columns_;
    std::vector<std::string> hidden_;
};

// A value as text: strings without quotes, true/false as yes/no, lists joined by commas, null
// as "-".
std::string PlainText(const Json& value);

// Lines "key:  value" with the values in one column.
std::string AlignedLines(const std::vector<std::pair<std::string, std::string>>& lines);

// A table: the headings, then one row per record, each column as wide as its widest cell.
std::string Table(const Json& records, const std::vector<Column>& columns);

}  // namespace kvx::cli
