/*
 * Suggests the word probably meant by a mistyped command or option. It strips leading dashes and
 * compares the word with each candidate, using an edit distance that counts swapped neighbouring
 * letters as one edit. It keeps the nearest candidate within a tolerance of a third of the shorter
 * length, at least 1.
 */
#include "suggest.hpp"

#include <algorithm>

namespace pavon7::cli {
namespace {

// Edit distance with adjacent transpositions counted as one edit: swapped letters are the
// commonest typo.
std::size_t edit_distance(std::string_view a, std::string_view b) {
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            // Example: "step" and "setp" differ by one transposition, so their distance is 1, not
            // 2.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

std::string_view without_dashes(std::string_view word) {
    while (!word.empty() && word.front() == '-') word.remove_prefix(1);
    return word;
}

}  // namespace

std::optional<std::string> closest_match(std::string_view word,
                                         const std::vector<std::string>& candidates) {
    const std::string_view bare = without_dashes(word);
    // Words longer than 64 characters get no suggestion, which bounds the table's size.
    if (bare.empty() || bare.size() > 64) return std::nullopt;
    std::optional<std::string> best;
    std::size_t best_distance = 0;
    for (const std::string& candidate : candidates) {
        const std::string_view other = without_dashes(candidate);
        const std::size_t distance = edit_distance(bare, other);
        // Example: "digts" against "--digits" compares 5 and 6 letters, so 1 edit is allowed;
        // their distance is 1, so it matches.
        const std::size_t allowed =
            std::max<std::size_t>(1, std::min(bare.size(), other.size()) / 3);
        // The comparison is strictly less, so the earliest candidate wins a tie.
        if (distance <= allowed && (!best || distance < best_distance)) {
            best = candidate;
            best_distance = distance;
        }
    }
    return best;
}

}  // namespace pavon7::cli
