/*
 * Pins the exact user-facing texts of status words and token errors, and the table that turns
 * PC/SC return codes into token errors. Each test walks an array of input and expected pairs, so a
 * new case is one more entry. The comparisons need TokenError to support == and to be printable by
 * gtest.
 */
#include "pavon7/error.hpp"

#include <gtest/gtest.h>

namespace pavon7 {
namespace {

TEST(StatusWord, DisplayTexts) {
    // The text is "SW " plus four upper-case hex digits, zero-padded as 0A82 shows, then a reason.
    // Only 63C0 to 63CF read their low nibble as attempts left, so 63CF gives 15. 6300 and 63D1
    // fall outside that range and count as unexpected.
    const std::pair<std::uint16_t, const char*> cases[] = {
        {0x9000, "SW 9000 (success)"},
        {0x6A82, "SW 6A82 (file or application not found)"},
        {0x63C2, "SW 63C2 (verification failed, 2 attempt(s) left)"},
        {0x63C0, "SW 63C0 (verification failed, 0 attempt(s) left)"},
        {0x63CF, "SW 63CF (verification failed, 15 attempt(s) left)"},
        {0x6300, "SW 6300 (unexpected status)"},
        {0x63D1, "SW 63D1 (unexpected status)"},
        {0x6984, "SW 6984 (unexpected status)"},
        {0x6110, "SW 6110 (unexpected status)"},
        {0x0A82, "SW 0A82 (unexpected status)"},
        {0x6988, "SW 6988 (incorrect secure messaging data object (bad MAC?))"},
    };
    // Streaming sw names a failing case in decimal, e.g. 36864 for 9000.
    for (const auto& [sw, text] : cases) EXPECT_EQ(StatusWord{sw}.display(), text) << sw;
}

TEST(TokenError, DisplayTexts) {
    // Texts held by an error go out unchanged: the empty parameter leaves the text ending in ": ",
    // the reader name keeps its spaces, and the Pcsc text is shown with no prefix added. WrongKey
    // prints its count as given, 0 and 255 alike.
    const std::pair<TokenError, const char*> cases[] = {
        {error::CommandFailed{"SET SEED", {0x6A80}},
         "SET SEED failed: token returned SW 6A80 (incorrect data field)"},
        {error::CommandFailed{"GET CHALLENGE", {0x6982}},
         "GET CHALLENGE failed: token returned SW 6982 (security status not satisfied "
         "(authentication required?))"},
        {error::WrongKey{0}, "authentication failed: wrong customer key, 0 attempt(s) left"},
        {error::WrongKey{255}, "authentication failed: wrong customer key, 255 attempt(s) left"},
        {invalid_parameter(""), "invalid parameter: "},
        {error::ReaderNotFound{" My Reader "}, "reader ' My Reader ' not found"},
        {error::Pcsc{"PC/SC error: x"}, "PC/SC error: x"},
        {error::WrongModel{"1234"},
         "this device is not a Pavon7-i token (serial 1234 does not start with 82665861)"},
        {error::NoToken{},
         "no token on the reader: long-press the power key to put the token in programming "
         "mode, then place it on the reader"},
        {error::MalformedResponse{"short response "},
         "malformed response from token: short response "},
        {error::KeyBlocked{},
         "authentication failed: attempt limit reached, the token must be factory reset"},
        {error::NotAuthenticated{}, "not authenticated: call authenticate() first"},
        {error::NoReader{}, "no PC/SC reader found"},
        {error::TokenRemoved{}, "the token was removed from the reader"},
        {error::NoPcscService{}, "the PC/SC service is not running"},
    };
    for (const auto& [err, text] : cases) EXPECT_EQ(err.display(), text);
}

TEST(MapPcscError, Table) {
    // Several codes share one error kind. A code not in the table, such as 0x00000001, gets the
    // same generic Pcsc text as 0x80100050.
    const std::pair<std::uint32_t, TokenError> cases[] = {
        {0x8010001D, error::NoPcscService{}},
        {0x8010001E, error::NoPcscService{}},
        {0x80100009, error::NoReader{}},
        {0x8010002E, error::NoReader{}},
        {0x8010000C, error::NoToken{}},
        {0x80100066, error::NoToken{}},
        {0x80100067, error::NoToken{}},
        {0x80100068, error::TokenRemoved{}},
        {0x80100069, error::TokenRemoved{}},
        {0x8010000B, error::Pcsc{"PC/SC error: The smart card cannot be accessed because of other "
                                 "connections outstanding"}},
        {0x8010006E,
         error::Pcsc{"PC/SC error: The user pressed \"Cancel\" on a Smart Card Selection Dialog"}},
        {0x80100050,
         error::Pcsc{"PC/SC error: An internal error has been detected, but the source is "
                     "unknown"}},
        {0x00000001,
         error::Pcsc{"PC/SC error: An internal error has been detected, but the source is "
                     "unknown"}},
    };
    for (const auto& [code, expected] : cases) EXPECT_EQ(map_pcsc_error(code), expected) << code;
}

}  // namespace
}  // namespace pavon7
