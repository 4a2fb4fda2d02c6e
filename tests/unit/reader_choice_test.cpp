/*
 * Table tests for the reader selection helpers. They cover which names count as contactless, how
 * contactless_first orders readers, which names a request picks, when a reader state holds a
 * usable card, and how seconds become a wait. Each failing case streams its input into the
 * message.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "pavon7/readers.hpp"

namespace pavon7 {
namespace {

TEST(ContactlessReader, Keywords) {
    // By these cases, "cl" in any letter case counts only as a word with a blank on each side, so
    // a bare "cl" or one inside a word such as "Acl3reader" does not. Several model names count
    // with no such word, while "OMNIKEY 3121" does not.
    const std::pair<const char*, bool> cases[] = {
        {"ACS ACR122U PICC Interface 00 00", true},
        {"Generic PICC reader", true},
        {"Identiv uTrust 3700 F CL Reader [uTrust 3700 F CL Reader] 00 00", true},
        {"Some Vendor Cl Reader 01", true},
        {"Foo CL Smartcard", true},
        {"My Contactless Device", true},
        {"x Cl y", true},  // " cl " with blanks on both sides
        {"Pavon7 NFC Sim 00 00", true},
        {"SCM SCL3711 reader", true},
        {"SCM SCL011 reader", true},
        {"OMNIKEY 5022 Smart Card Reader", true},
        {"HID OMNIKEY 5422CL", true},
        {"OMNIKEY 5427 CK", true},
        {"Identiv uTrust 3720", true},
        {"NXP PN533", true},
        {"ACS ACR1252 1S", true},
        {"ACS ACR1255U-J1", true},
        {"ACS ACR1552U", true},
        {"Gemalto PC Twin Reader 00 00", false},
        {"Acl3reader", false},  // "cl" after a letter and before a digit
        {"Xcl1 Reader 00 00", false},
        {"cl", false},
        {"", false},
        {"OMNIKEY 3121", false},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(is_contactless_reader(name), expected) << name;
}

TEST(ContactlessReader, StableOrderContactlessFirst) {
    std::vector<std::string> readers{"Contact A", "NFC one", "Contact B", "Other PICC", "NFC two"};
    std::ranges::stable_sort(readers, [](const std::string& a, const std::string& b) {
        return contactless_first(a, b);
    });
    // contactless_first holds only when the left name is contactless and the right is not.
    // stable_sort therefore moves contactless readers ahead and keeps each group in its first
    // order.
    EXPECT_EQ(readers, (std::vector<std::string>{"NFC one", "Other PICC", "NFC two", "Contact A",
                                                 "Contact B"}));
    EXPECT_FALSE(contactless_first("NFC a", "NFC b"));
    EXPECT_FALSE(contactless_first("Contact", "NFC"));
}

TEST(MatchingReaders, ByExactNameOrCaseInsensitivePart) {
    const std::vector<std::string> names{"Pavon7 NFC Sim 00 00", "Pavon7 NFC Sim 00 01",
                                         "Desk Contact Sim 00 00"};
    // An exact name picks just that reader. Otherwise every name containing the request, compared
    // without letter case, is picked in list order, and an empty request picks all.
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"Pavon7 NFC Sim 00 01", {"Pavon7 NFC Sim 00 01"}},
        {"pav", {"Pavon7 NFC Sim 00 00", "Pavon7 NFC Sim 00 01"}},
        {"DESK", {"Desk Contact Sim 00 00"}},
        {"00 00", {"Pavon7 NFC Sim 00 00", "Desk Contact Sim 00 00"}},
        {"", names},
        {"Desk Contact Sim 00 00 extra", {}},  // longer than the name
        {"Contactless", {}},
    };
    for (const auto& [request, expected] : cases) {
        EXPECT_EQ(matching_readers(names, request), expected) << request;
    }
}

TEST(MatchingReaders, OnlyAsciiLettersFoldAndInvalidUtf8IsReplaced) {
    EXPECT_FALSE(reader_matches("\xC3\x84rger", "\xC3\xA4rger"));  // Ä vs ä: not folded
    EXPECT_TRUE(reader_matches("Leser \xC3\x84 1", "leser \xC3\x84"));
    // An invalid byte is compared as U+FFFD.
    EXPECT_TRUE(reader_matches("Bad\xFFName", "bad\xEF\xBF\xBDname"));
}

TEST(ReaderState, UsableCardNeedsPresentAndNotMute) {
    // By these cases a card is usable when bit 0x20 is set and bit 0x200 is clear. Bits such as
    // 0x2 and 0x10000 change nothing, and 0x12 lacks 0x20.
    const std::pair<std::uint32_t, bool> cases[] = {
        {0x00, false},  {0x20, true},   {0x22, true},  {0x10022, true},
        {0x220, false}, {0x200, false}, {0x12, false},
    };
    for (const auto& [state, usable] : cases) {
        const ReaderState reader{.name = "r", .event_state = state, .atr = {}};
        EXPECT_EQ(reader.holds_usable_card(), usable) << std::hex << state;
    }
}

TEST(ConnectWait, WholeSecondsSaturate) {
    using std::chrono::nanoseconds;
    EXPECT_EQ(wait_seconds(0), nanoseconds::zero());
    EXPECT_EQ(wait_seconds(15), std::chrono::seconds(15));
    EXPECT_EQ(wait_seconds(UINT64_MAX), nanoseconds::max());
    // The boundary assumes a signed 64-bit nanosecond count: 9,223,372,036 s is 9.223372036e18 ns,
    // just under the limit of about 9.2234e18. One second more overflows, so it saturates to
    // max().
    EXPECT_EQ(wait_seconds(9'223'372'037), nanoseconds::max());
    EXPECT_EQ(wait_seconds(9'223'372'036), std::chrono::seconds(9'223'372'036));
}

}  // namespace
}  // namespace pavon7
