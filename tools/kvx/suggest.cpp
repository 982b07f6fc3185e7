/*
 * Suggests a correction for a mistyped word: it measures the edit distance to each known word and
 * keeps the nearest one only when that distance is small for the word's length.
 */
#include "tools/kvx/suggest.h"

#include <algorithm>
#include <numeric>

namespace kvx::cli {
namespace {

// A suggestion further away than this, or than half the word, is a guess, not a correction.
constexpr std::size_t kFarthestSuggestion = 3;

}  // namespace

std::size_t EditDistance(const std::string& a, const std::string& b) {
    // One row of the dynamic-programming table stands in for the whole table. Before row i is
    // computed, row[j] is the distance between the first i-1 characters of a and the first j of b.
    // `diagonal` carries the previous row's value at j-1.
    std::vector<std::size_t> row(b.size() + 1);
    std::iota(row.begin(), row.end(), std::size_t{0});
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

std::optional<std::string> NearestWord(const std::string& word,
                                       const std::vector<std::string>& known) {
    std::optional<std::string> best;
    // The limit is half the word, at least 1 and at most kFarthestSuggestion. "ab" allows 1,
    // "reset" allows 2, and a ten-letter word allows 3.
    std::size_t bestDistance =
        std::min(kFarthestSuggestion, std::max<std::size_t>(1, word.size() / 2));
    for (const std::string& candidate : known) {
        const std::size_t d = EditDistance(word, candidate);
        // Because the test is <=, a later candidate at an equal distance replaces an earlier one,
        // so a tie goes to the last of `known`.
        if (d <= bestDistance) {
            bestDistance = d;
            best = candidate;
        }
    }
    return best;
}

}  // namespace kvx::cli
