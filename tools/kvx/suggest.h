// The command a mistyped word most likely meant.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kvx::cli {

// The edit distance between two words (insertions, deletions, substitutions).
std::size_t EditDistance(const std::string& a, const std::string& b);

// The nearest of `known` to `word`, when it is near enough to be a typing mistake.
std::optional<std::string> NearestWord(const std::string& word,
                                       const std::vector<std::string>& known);

}  // namespace kvx::cli
