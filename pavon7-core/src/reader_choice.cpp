/*
 * Chooses readers by their names. reader_matches and matching_readers filter a list by what the
 * user asked for, keeping its order. is_contactless_reader and contactless_first put contactless
 * readers first. wait_seconds turns a count of seconds into a duration that cannot overflow.
 */
#include <algorithm>

#include "ascii.hpp"
#include "pavon7/bytes.hpp"
#include "pavon7/readers.hpp"

namespace pavon7 {
using detail::ascii_lower;

bool reader_matches(std::string_view name, std::string_view requested) {
    const std::string text = utf8_lossy(name);
    // An exact match on the decoded name wins; otherwise a case-insensitive substring match
    // counts, so an empty request matches every reader.
    if (text == requested) return true;
    return ascii_lower(text).find(ascii_lower(requested)) != std::string::npos;
}

std::vector<std::string> matching_readers(const std::vector<std::string>& names,
                                          std::string_view requested) {
    std::vector<std::string> out;
    for (const auto& name : names) {
        if (reader_matches(name, requested)) out.push_back(name);
    }
    return out;
}

bool is_contactless_reader(std::string_view name) {
    const std::string lower = ascii_lower(name);
    return std::ranges::any_of(CONTACTLESS_KEYWORDS, [&](std::string_view keyword) {
        return lower.find(keyword) != std::string::npos;
    });
}

bool contactless_first(std::string_view a, std::string_view b) {
    // True only when a alone is contactless, so it splits readers into two classes and treats
    // readers within a class as equal, as a sort comparator needs.
    return is_contactless_reader(a) && !is_contactless_reader(b);
}

std::chrono::nanoseconds wait_seconds(std::uint64_t seconds) {
    using std::chrono::nanoseconds;
    constexpr auto kMaxSeconds =
        static_cast<std::uint64_t>(nanoseconds::max().count() / 1'000'000'000);
    // About 9.2e9 seconds fit in signed 64-bit nanoseconds; a longer wait becomes nanoseconds::max
    // instead of overflowing.
    if (seconds > kMaxSeconds) return nanoseconds::max();
    return std::chrono::seconds(static_cast<std::int64_t>(seconds));
}

}  // namespace pavon7
