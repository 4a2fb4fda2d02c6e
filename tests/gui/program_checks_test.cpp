// The checks that program_profile runs before it touches a reader, in their order.

#include <gtest/gtest.h>

#include "harness.hpp"

namespace pavon7_gui::testing {
namespace {

const Json SETTINGS = {
    {"algorithm", "SHA1"}, {"digits", 6}, {"step", 30}, {"displayTimeout", 30}, {"time", nullptr}};

// Builds program_profile arguments: a conn with a null reader and waitSecs 0, the default key,
// profile 1, and null seed, title and settings, so there is nothing to write. Each patch member
// replaces one of these.
Json request(Json patch) {
    Json req = {{"conn", {{"reader", nullptr}, {"waitSecs", 0}}},
                {"key", {{"mode", "default"}}},
                {"profile", 1},
                {"seed", nullptr},
                {"title", nullptr},
                {"settings", nullptr}};
    for (auto& [k, v] : patch.items()) req[k] = v;
    return {{"req", req}};
}

// Valid settings with the patched fields replaced.
Json settings(Json patch) {
    Json s = SETTINGS;
    for (auto& [k, v] : patch.items()) s[k] = v;
    return s;
}

// Each row breaks a later check as well, so the expected reason shows which check runs first.
// Nothing to write comes first, even with profile 12 and an empty key, and an empty title counts
// as nothing. Then come seed length, display timeout, algorithm, step, digits, title characters,
// title length, an empty customer key and the profile range.
TEST(ProgramProfileChecks, FirstFailureInOrderAndNoReaderTouched) {
    // 128 hex characters are 64 bytes, one more than the maximum of 63.
    const Json bad_seed = {{"format", "hex"}, {"value", std::string(128, 'A')}};
    const Json good_seed = {{"format", "base32"}, {"value", "JBSWY3DPEHPK3PXP"}};
    const Json empty_key = {{"mode", "ascii"}, {"value", ""}};
    const std::vector<std::pair<Json, std::string>> cases{
        {request({}), "choose at least one thing to write"},
        {request({{"profile", 12}, {"key", empty_key}}), "choose at least one thing to write"},
        {request({{"title", ""}}), "choose at least one thing to write"},
        {request({{"seed", bad_seed}, {"settings", settings({{"digits", 7}})}}),
         "seed is too long (64 bytes, max 63)"},
        {request({{"settings", settings({{"displayTimeout", 45}, {"digits", 7}})}}),
         "display timeout must be 15, 30, 60 or 120 seconds"},
        {request({{"settings", settings({{"algorithm", "MD5"}, {"step", 45}})}}),
         "algorithm must be SHA1 or SHA256"},
        {request({{"settings", settings({{"step", 45}, {"digits", 7}})}}),
         "time step must be 30 or 60 seconds"},
        {request({{"settings", settings({{"digits", 7}})}}), "digits must be 4, 6, 8 or 10"},
        {request({{"settings", settings({{"digits", 7}})}, {"title", " Bank"}}),
         "digits must be 4, 6, 8 or 10"},
        {request({{"title", " Bank"}}), "title may only contain English letters and digits"},
        {request({{"title", "ABCDEFGHIJKLM"}}), "title is too long (max 12 characters)"},
        {request({{"seed", good_seed}, {"key", empty_key}, {"profile", 10}}),
         "customer key must not be empty"},
        {request({{"seed", good_seed}, {"profile", 10}}), "profile must be between 0 and 9"},
        {request({{"title", "Bank"}, {"profile", 255}}), "profile must be between 0 and 9"},
    };
    // One Harness for all rows; every reply carries the "invalid parameter: " prefix.
    Harness h;
    for (const auto& [args, reason] : cases) {
        EXPECT_TRUE(failed_with(h.call("program_profile", args), "invalid parameter: " + reason))
            << args.dump();
    }
}

}  // namespace
}  // namespace pavon7_gui::testing
