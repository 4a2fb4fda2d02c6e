#include "pavon7/qr_import.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>
#include <string>
#include <vector>

#include "pavon7/base64.hpp"
#include "pavon7/protobuf_reader.hpp"

namespace pavon7 {
namespace {

// A tiny protobuf writer, so that links are built from fields rather than typed as Base64.
struct Proto {
    // Encoded bytes so far; every method appends to it and returns *this so that calls chain.
    Bytes out;

    // Writes 7 bits per byte, low bits first, with 0x80 marking that more bytes follow; the cast
    // keeps only the low byte. Example: 300 gives 0xAC (0x2C with the 0x80 flag) and then 0x02.
    Proto& varint(std::uint64_t v) {
        while (v >= 0x80) {
            out.push_back(static_cast<std::uint8_t>(v | 0x80));
            v >>= 7;
        }
        out.push_back(static_cast<std::uint8_t>(v));
        return *this;
    }
    // The tag is the field number shifted left by 3 with the wire type in the low bits, so field 1
    // with wire type 2 gives the single byte 0x0A.
    Proto& key(std::uint64_t field, unsigned wire) { return varint(field << 3 | wire); }
    Proto& uint(std::uint64_t field, std::uint64_t v) { return key(field, 0).varint(v); }
    // Length-delimited field: tag, then the length as a varint, then the raw bytes.
    Proto& bytes(std::uint64_t field, std::string_view b) {
        key(field, 2).varint(b.size());
        out.insert(out.end(), b.begin(), b.end());
        return *this;
    }
    Proto& bytes(std::uint64_t field, const Bytes& b) {
        return bytes(field, std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
    }
    Proto& message(std::uint64_t field, const Proto& m) { return bytes(field, m.out); }
    // Only the wire type matters to the tests, so the 8 payload bytes are filler.
    Proto& fixed64(std::uint64_t field) {
        key(field, 1);
        out.insert(out.end(), 8, 0xAB);
        return *this;
    }
    Proto& fixed32(std::uint64_t field) {
        key(field, 5);
        out.insert(out.end(), 4, 0xAB);
        return *this;
    }
    // Appends bytes unchanged, for hand-made tags and truncated or broken encodings.
    Proto& raw(std::initializer_list<std::uint8_t> b) {
        out.insert(out.end(), b);
        return *this;
    }
};

// Default secret of 20 bytes, used when a test does not care about the secret.
const Bytes kSecret(20, 0x42);

// Raw export field values. The tests below expect digits 1 and type 2 to give a six-digit SHA-1
// account, and type 1 to be skipped as HOTP.
struct LinkAccountSpec {
    std::string name = {};
    std::string issuer = {};
    Bytes secret = kSecret;
    std::uint64_t algorithm = 1;
    std::uint64_t digits = 1;
    std::uint64_t type = 2;
};

// Writes all six fields in the order secret, name, issuer, algorithm, digits, type, even when a
// string is empty.
Proto account_message(const LinkAccountSpec& s) {
    Proto p;
    p.bytes(1, s.secret).bytes(2, s.name).bytes(3, s.issuer);
    p.uint(4, s.algorithm).uint(5, s.digits).uint(6, s.type);
    return p;
}

// Each account becomes one repeated field 1, in order.
Proto payload(const std::vector<LinkAccountSpec>& accounts) {
    Proto p;
    for (const auto& a : accounts) p.message(1, account_message(a));
    // The fields an exporter adds after the accounts: version, batch size, index, id.
    p.uint(2, 1).uint(3, 1).uint(4, 0).uint(5, 123456);
    return p;
}

// EVP_EncodeBlock writes 4 chars per started group of 3 bytes plus a NUL, hence the extra byte; it
// returns the length without the NUL. For 20 bytes the buffer is 4*7+1 = 29 and n is 28.
std::string base64(const Bytes& b, bool padded = true) {
    std::string out(4 * ((b.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), b.data(),
                                  static_cast<int>(b.size()));
    out.resize(static_cast<std::size_t>(n));
    if (!padded) {
        while (!out.empty() && out.back() == '=') out.pop_back();
    }
    return out;
}

std::string link_of(const Proto& p) {
    return "otpauth-migration://offline?data=" + base64(p.out);
}

Result<QrImport> import_one(const std::string& text) {
    return import_qr_payloads(std::vector<std::string>{text});
}

// Gives "<ok>" for a success, so a string comparison against an expected error fails with a
// readable message.
std::string failure_of(const Result<QrImport>& r) {
    if (r) return "<ok>";
    return r.error().display();
}

// Expected account with the defaults that a plain export entry maps to: six digits, SHA-1 and
// kSecret.
OtpAccount imported(std::optional<std::string> issuer, std::optional<std::string> account,
                    std::uint8_t digits = 6, Algorithm algorithm = Algorithm::Sha1,
                    Bytes secret = kSecret) {
    return OtpAccount{std::move(secret), std::move(issuer), std::move(account), digits,
                      algorithm,         std::nullopt};
}

// bob is HOTP and becomes a note labelled "Issuer (name)". carol's digits 2 and algorithm 2 come
// out as 8 digits and SHA-256. The kept accounts stay in link order.
TEST(ExportLink, AccountsAndNotesInLinkOrder) {
    const auto r = import_one(link_of(payload({
        {.name = "alice", .issuer = "Mail"},
        {.name = "bob", .issuer = "Bank", .type = 1},
        {.name = "carol", .issuer = "Shop", .algorithm = 2, .digits = 2},
    })));
    ASSERT_TRUE(r) << failure_of(r);
    EXPECT_EQ(r->accounts,
              (std::vector<OtpAccount>{imported("Mail", "alice"),
                                       imported("Shop", "carol", 8, Algorithm::Sha256)}));
    EXPECT_EQ(r->skipped, std::vector<std::string>{
                              "Bank (bob): counter-based (HOTP), not supported by the token"});
}

// A link whose accounts are all unsupported still succeeds; without an issuer the note label is
// the bare name.
TEST(ExportLink, OnlyUnsupportedAccountsIsSuccess) {
    const auto r = import_one(link_of(payload({
        {.name = "a", .type = 1},
        {.name = "b", .algorithm = 3},
    })));
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->accounts.empty());
    EXPECT_EQ(r->skipped,
              (std::vector<std::string>{"a: counter-based (HOTP), not supported by the token",
                                        "b: algorithm not supported by the token"}));
}

TEST(ExportLink, NamesAndLabels) {
    struct Case {
        std::string name, issuer;
        std::optional<std::string> want_issuer, want_account;
        std::string label;  // seen in the note of the same account made unusable
    };
    // A name prefix "X:" is removed when X, trimmed, matches the issuer or when the issuer is
    // empty; otherwise the name stays whole. The split is at the first colon ("a:b:c" gives "a"
    // and "b:c"), and the parts are trimmed. A given issuer is kept untrimmed (" Mail "). A
    // colon-free name with no issuer is kept as is, spaces included. Empty parts become nullopt,
    // and invalid UTF-8 becomes U+FFFD.
    const Case cases[] = {
        {"Mail:alice", "Mail", "Mail", "alice", "Mail (alice)"},
        {"Mail: alice ", "Mail", "Mail", "alice", "Mail (alice)"},
        {" alice ", "Mail", "Mail", "alice", "Mail (alice)"},
        {"Other:alice", "Mail", "Mail", "Other:alice", "Mail (Other:alice)"},
        {" Mail :alice", " Mail ", " Mail ", "alice", " Mail  (alice)"},
        {" Mail : alice ", "", "Mail", "alice", "Mail (alice)"},
        {"a:b:c", "", "a", "b:c", "a (b:c)"},
        {"  alice  ", "", std::nullopt, "  alice  ", "  alice  "},
        {"", "Mail", "Mail", std::nullopt, "Mail"},
        {"Mail:", "Mail", "Mail", std::nullopt, "Mail"},
        {":", "", std::nullopt, std::nullopt, ""},
        {"", "", std::nullopt, std::nullopt, ""},
        {"\xFF", "", std::nullopt, "\xEF\xBF\xBD", "\xEF\xBF\xBD"},
    };
    // Each case is imported twice: as TOTP to check the parsed fields, and as HOTP (type 1) to
    // check the label that starts the skip note.
    for (const auto& c : cases) {
        const auto ok = import_one(link_of(payload({{.name = c.name, .issuer = c.issuer}})));
        ASSERT_TRUE(ok) << c.name;
        EXPECT_EQ(ok->accounts, std::vector<OtpAccount>{imported(c.want_issuer, c.want_account)})
            << c.name;
        const auto note =
            import_one(link_of(payload({{.name = c.name, .issuer = c.issuer, .type = 1}})));
        ASSERT_TRUE(note) << c.name;
        EXPECT_EQ(note->skipped,
                  std::vector<std::string>{c.label +
                                           ": counter-based (HOTP), not supported by the token"})
            << c.name;
    }
}

// Secrets from 1 to 63 bytes are kept as they are. Digits 2 gives 8 and any other value gives 6.
// Algorithm 0 or 1 gives SHA-1 and 2 gives SHA-256, while 4 is refused. Type 0 is accepted like
// type 2.
TEST(ExportLink, SecretsDigitsAndAlgorithms) {
    const auto r = import_one(link_of(payload({
        {.name = "empty", .secret = {}},
        {.name = "long", .secret = Bytes(64, 1)},
        {.name = "short", .secret = Bytes(10, 7)},
        {.name = "max", .secret = Bytes(63, 9)},
        {.name = "d0", .digits = 0},
        {.name = "d2", .digits = 2},
        {.name = "d9", .digits = 9},
        {.name = "a0", .algorithm = 0},
        {.name = "a2", .algorithm = 2},
        {.name = "a4", .algorithm = 4},
        {.name = "t0", .type = 0},
    })));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->skipped, (std::vector<std::string>{
                              "empty: invalid parameter: seed must not be empty",
                              "long: invalid parameter: seed is too long (64 bytes, max 63)",
                              "a4: algorithm not supported by the token"}));
    // With empty, long and a4 skipped, 8 remain in link order: short, max, d0, d2, d9, a0, a2, t0.
    ASSERT_EQ(r->accounts.size(), 8u);
    EXPECT_EQ(r->accounts[0].secret, Bytes(10, 7));  // not extended
    EXPECT_EQ(r->accounts[1].secret, Bytes(63, 9));
    EXPECT_EQ(r->accounts[2].digits, 6);
    EXPECT_EQ(r->accounts[3].digits, 8);
    EXPECT_EQ(r->accounts[4].digits, 6);
    EXPECT_EQ(r->accounts[5].algorithm, Algorithm::Sha1);
    EXPECT_EQ(r->accounts[6].algorithm, Algorithm::Sha256);
    EXPECT_EQ(r->accounts[7], imported(std::nullopt, "t0"));
    for (const auto& a : r->accounts) EXPECT_FALSE(a.step);
}

TEST(ExportLink, FieldRules) {
    // Last occurrence wins; wrong wire types are skipped, except fixed fields 4 to 6 count as 0.
    Proto account;
    // Trace: secret "first" is replaced by kSecret and name "x" by "bob". The varint on field 1
    // and on field 3 (issuer) is skipped, so the issuer stays unset. Algorithm and digits 2 and
    // type 1 are overwritten by the fixed fields as 0, which gives SHA-1, six digits and a type
    // that is accepted. bytes(4) and fields 97 to 99 are ignored.
    account.bytes(1, "first").bytes(1, kSecret).bytes(2, "x").bytes(2, "bob");
    account.uint(4, 2).uint(5, 2).uint(6, 1);
    account.fixed32(4).fixed64(5).fixed32(6);
    account.uint(1, 5).bytes(4, "zz").uint(3, 9).uint(99, 1).fixed64(98).bytes(97, "skip");
    Proto p;
    // Field 1 in the outer message is read only as a length-delimited message; the varint and
    // fixed forms before it are skipped.
    p.uint(1, 77).fixed64(1).fixed32(1).message(1, account);
    const auto r = import_one(link_of(p));
    ASSERT_TRUE(r) << failure_of(r);
    EXPECT_EQ(r->accounts, std::vector<OtpAccount>{imported(std::nullopt, "bob")});
}

TEST(ExportLink, DataParameterAndBase64) {
    // Secret bytes 0xFB encode as "+/v7", so the Base64 holds '+'.
    const Proto p = payload({{.name = "plus", .secret = Bytes(20, 0xFB)}});
    const std::string b64 = base64(p.out);
    ASSERT_NE(b64.find('+'), std::string::npos);
    const auto replaced = [&](std::string_view with) {
        std::string out;
        for (char c : b64) {
            if (c == '+') {
                out += with;
            } else {
                out += c;
            }
        }
        return out;
    };
    // Accepted below: %2B and %2b, a bare space for '+', missing padding, and %09 or %0A trimmed
    // after percent decoding. The scheme's case is ignored, as are the host and path. Only the
    // first exact "data" parameter is used, and white space around the whole text is trimmed.
    const std::string prefix = "otpauth-migration://offline?";
    const auto expected = import_one(prefix + "data=" + b64);
    ASSERT_TRUE(expected) << failure_of(expected);
    for (const std::string& text : {
             prefix + "data=" + replaced("%2B"),
             prefix + "data=" + replaced(" "),
             prefix + "data=" + replaced("%2b"),
             prefix + "data=" + base64(p.out, false),
             prefix + "data=%09" + b64 + "%0A",
             "OTPAUTH-MIGRATION://x/y?z=1&data=" + b64,
             prefix + "data=" + b64 + "&data=AAAA",
             prefix + "dat=1&&Data=x&data=" + b64,
             " \n" + prefix + "data=" + b64 + "\t",
         }) {
        EXPECT_EQ(import_one(text), expected) << text;
    }
    // A parameter name is matched case-sensitively ("DATA", "xdata"). Empty data decodes to a
    // message without accounts. A second "data" is never consulted when the first is bad. A
    // fragment is not stripped, and a newline or the URL-safe "-_" inside the data is refused.
    const std::pair<std::string, std::string> failures[] = {
        {"OTPAUTH-MIGRATION://OFFLINE?DATA=" + b64, "invalid parameter: export link has no data"},
        {"otpauth-migration://offline", "invalid parameter: export link has no data"},
        {"otpauth-migration://offline?data", "invalid parameter: export link has no data"},
        {"otpauth-migration://offline?xdata=" + b64, "invalid parameter: export link has no data"},
        {prefix + "data=", "invalid parameter: the export link contains no accounts"},
        {prefix + "data=" + base64(Proto().uint(2, 1).uint(3, 1).out),
         "invalid parameter: the export link contains no accounts"},
        {prefix + "data=" + b64 + "x&data=" + b64,
         "invalid parameter: export link data is not valid Base64"},
        // A space is taken for a '+' that lost its escape, so it is no white space to trim.
        {prefix + "data=%20" + b64, "invalid parameter: export link data is not valid Base64"},
        {prefix + "data=" + b64 + "#frag",
         "invalid parameter: export link data is not valid Base64"},
        {prefix + "data=AAAAA===", "invalid parameter: export link data is not valid Base64"},
        {prefix + "data=AB%0ACD", "invalid parameter: export link data is not valid Base64"},
        {prefix + "data=" + b64.substr(0, 4) + "-_" + b64.substr(4),
         "invalid parameter: export link data is not valid Base64"},
    };
    for (const auto& [text, failure] : failures) EXPECT_EQ(failure_of(import_one(text)), failure);
}

TEST(ExportLink, TruncatedAndCorruptedPayloads) {
    const Proto good = payload({{.name = "a"}, {.name = "b"}});
    // Cut inside the second account message: the whole link fails.
    Proto cut;
    // account_message for "a" is 22 + 3 + 2 + 6 = 33 bytes, under 128, so its tag and length take
    // 2 bytes. The cut at 35 + 10 = 45 lands inside the second account's secret.
    cut.out.assign(good.out.begin(),
                   good.out.begin() + static_cast<std::ptrdiff_t>(
                                          account_message({.name = "a"}).out.size() + 2 + 10));
    EXPECT_EQ(failure_of(import_one(link_of(cut))),
              "invalid parameter: export link data is corrupted");

    Proto broken_account;
    // Outer field 1 holds 3 bytes; inside them the secret claims 5 bytes but only one is left.
    broken_account.raw({0x0A, 0x03, 0x0A, 0x05, 0x41});  // account whose secret overruns it
    EXPECT_EQ(failure_of(import_one(link_of(broken_account))),
              "invalid parameter: export link data is corrupted");

    Proto bad_wire;
    bad_wire.message(1, account_message({.name = "a"})).key(1, 3);
    EXPECT_EQ(failure_of(import_one(link_of(bad_wire))),
              "invalid parameter: export link data is corrupted");

    Proto bad_wire_in_account;
    // Inside an account any bad tag counts as corruption, even on an unknown field such as 9.
    bad_wire_in_account.message(1, Proto().bytes(1, kSecret).key(9, 7));
    EXPECT_EQ(failure_of(import_one(link_of(bad_wire_in_account))),
              "invalid parameter: export link data is corrupted");

    // Breaking off in another field after the accounts keeps them.
    for (Proto tail : {Proto().bytes(7, "abcdef"), Proto().key(2, 3), Proto().raw({0xFF}),
                       Proto().key(2, 0).raw({0x80}), Proto().fixed64(9), Proto().raw({0x41})}) {
        Proto p;
        p.message(1, account_message({.name = "a"}));
        // Tails longer than 3 bytes lose their last 2 bytes, so the length-delimited field (8
        // bytes) and the fixed64 (9 bytes) end early. The short tails are already broken: a bad
        // wire type, an unfinished varint, and 0x41 (field 8, wire type 1) with no data after it.
        p.out.insert(p.out.end(), tail.out.begin(), tail.out.end() - (tail.out.size() > 3 ? 2 : 0));
        const auto r = import_one(link_of(p));
        ASSERT_TRUE(r) << failure_of(r);
        EXPECT_EQ(r->accounts, std::vector<OtpAccount>{imported(std::nullopt, "a")});
    }
    // ... and nothing after the break is read.
    Proto stop;
    stop.message(1, account_message({.name = "a"})).key(2, 3);
    stop.message(1, account_message({.name = "never"}));
    const auto stopped = import_one(link_of(stop));
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->accounts, std::vector<OtpAccount>{imported(std::nullopt, "a")});
    // A key that fails at the very start is a quiet end too, which leaves no accounts.
    EXPECT_EQ(failure_of(import_one(link_of(Proto().raw({0x80})))),
              "invalid parameter: the export link contains no accounts");
}

TEST(ImportQrPayloads, KindsOfText) {
    const std::string uri = "otpauth://totp/Mail:alice?secret=GEZDGNBVGY3TQOJQ&digits=8";
    // The URI is trimmed, "hello world!" fails and is dropped, and Base32 is accepted with spaces
    // or in lower case with padding.
    const auto r = import_qr_payloads(std::vector<std::string>{
        "  " + uri + "\n", "JBSW Y3DP EHPK 3PXP", "hello world!", "jbswy3dpehpk3pxp===="});
    ASSERT_TRUE(r);
    ASSERT_EQ(r->accounts.size(), 3u);
    EXPECT_EQ(r->accounts[0].issuer, "Mail");
    EXPECT_EQ(r->accounts[0].digits, 8);
    const Bytes hello = {0x48, 0x65, 0x6C, 0x6C, 0x6F, 0x21, 0xDE, 0xAD, 0xBE, 0xEF};
    // A bare Base32 secret that decodes to 10 bytes is padded with zeros to 20, unlike export
    // secrets (see "short" above). All other fields are left unset.
    Bytes extended = hello;
    extended.resize(20, 0);
    EXPECT_EQ(r->accounts[1], (OtpAccount{extended, {}, {}, {}, {}, {}}));
    EXPECT_EQ(r->accounts[2], r->accounts[1]);
    EXPECT_TRUE(r->skipped.empty());
}

TEST(ImportQrPayloads, Failures) {
    const std::string seventy(70, '!');
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{}, "no QR code found"},
        {{"JBSWY3DP1"}, "the QR code doesn't contain an authenticator secret (\"JBSWY3DP1\")"},
        {{"A"}, "the QR code doesn't contain an authenticator secret (\"A\")"},
        {{"  "}, "the QR code doesn't contain an authenticator secret (\"\")"},
        {{seventy},
         "the QR code doesn't contain an authenticator secret (\"" + std::string(60, '!') + "\")"},
        {{std::string(70, 'e') + "\xC3\xA9"},
         "the QR code doesn't contain an authenticator secret (\"" + std::string(60, 'e') + "\")"},
        {{std::string(59, 'e') + "\xC3\xA9\xC3\xA9"},
         "the QR code doesn't contain an authenticator secret (\"" + std::string(59, 'e') +
             "\xC3\xA9\")"},
        {{"\xFF\xFE!"},
         "the QR code doesn't contain an authenticator secret (\"\xEF\xBF\xBD\xEF\xBF\xBD!\")"},
        {{"OTPAUTH://totp/x?secret=AAAA"}, "not an otpauth:// URI"},
        {{"otpauth://hotp/x?secret=AAAA"}, "unsupported OTP type 'hotp' (only TOTP is supported)"},
        {{"otpauth:/", "bad_one", "second bad!"},
         "the QR code doesn't contain an authenticator secret (\"second bad!\")"},
        {{"otpauth-migration://", "otpauth://totp/x"}, "otpauth URI has no secret"},
        {{"hi!", "otpauth-migration://"}, "export link has no data"},
    };
    for (const auto& [texts, reason] : cases) {
        const auto r = import_qr_payloads(texts);
        ASSERT_FALSE(r) << reason;
        // display adds "invalid parameter: " in front of the reason, as the export link tests
        // show.
        EXPECT_EQ(r.error(), invalid_parameter(reason));
    }
    // One readable text is enough; the other failures are dropped.
    const auto r = import_qr_payloads(
        std::vector<std::string>{"garbage!", "otpauth://totp/x?secret=GEZDGNBV", "more garbage!"});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->accounts.size(), 1u);
}

TEST(Base64Strict, AcceptsCanonicalAndUnpadded) {
    // Padding is optional and may be partial ("Zg=").
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},        {"Zg==", "f"},        {"Zg", "f"},
        {"Zg=", "f"},    {"Zm8=", "fo"},       {"Zm8", "fo"},
        {"Zm9v", "foo"}, {"Zm9vYg==", "foob"}, {"+/+/", "\xFB\xFF\xBF"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(decode_base64_strict(in), Bytes(out.begin(), out.end())) << in;
    }
    std::mt19937 rng(7);
    // Lengths 0 to 39 cover every tail length of 0, 1 or 2 bytes, both padded and unpadded.
    for (std::size_t n = 0; n < 40; ++n) {
        Bytes b(n);
        for (auto& x : b) x = static_cast<std::uint8_t>(rng());
        EXPECT_EQ(decode_base64_strict(base64(b)), b);
        EXPECT_EQ(decode_base64_strict(base64(b, false)), b);
    }
}

TEST(Base64Strict, RefusesEverythingElse) {
    // Besides bad lengths, misplaced padding, white space, URL-safe and non-ASCII chars, non-zero
    // leftover bits are refused. In "Zh==" the 'h' (33, binary 100001) gives 2 bits to the byte
    // and leaves 0001. In "Zm9=" the '9' (61) leaves 01.
    for (const std::string text :
         {"Z", "Z===", "Zm9vY", "=", "==", "Zg===", "Zm8==", "Zh==", "Zm9=", "Zg==Zg==", "Zm9v=",
          "Zg=a", "Zm 9v", "Zm9v\n", "Zm-_", "Zm9v YQ", "Zm\xC3\xA9"}) {
        EXPECT_FALSE(decode_base64_strict(text)) << text;
    }
}

TEST(ProtobufReader, VarintLengths) {
    // The tenth byte can carry only bit 63; nine 0xFF bytes and 0x01 give all 64 bits set.
    const Bytes ten = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01};
    ProtobufReader r{ten};
    EXPECT_EQ(read_varint(r), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(r.position, 10u);

    // Bits past 64 are dropped.
    const Bytes ten_high = {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x7F};
    ProtobufReader high{ten_high};
    EXPECT_EQ(read_varint(high), std::uint64_t{1} << 63);

    // An eleventh byte is refused, and the position stops at 10 rather than moving past the
    // varint.
    const Bytes eleven = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x81, 0x01};
    ProtobufReader too_long{eleven};
    EXPECT_FALSE(read_varint(too_long));
    EXPECT_EQ(too_long.position, 10u);

    // A varint that runs out of input fails, with the position left at the end.
    const Bytes unfinished = {0x80, 0x80};
    ProtobufReader cut{unfinished};
    EXPECT_FALSE(read_varint(cut));
    EXPECT_EQ(cut.position, 2u);
}

TEST(ProtobufReader, FieldsEndAndStop) {
    Proto p;
    // Field 150 needs a two-byte tag and 300 a two-byte value. The fixed32 is reported as the
    // integer 0.
    p.uint(150, 300).bytes(2, "hi").fixed32(3).fixed64(4);
    ProtobufReader r{p.out};
    auto f = read_protobuf_field(r);
    ASSERT_TRUE(f && *f);
    EXPECT_EQ((*f)->number, 150u);
    EXPECT_EQ(std::get<std::uint64_t>((*f)->value), 300u);
    f = read_protobuf_field(r);
    ASSERT_TRUE(f && *f);
    EXPECT_EQ(std::get<ByteView>((*f)->value).size(), 2u);
    f = read_protobuf_field(r);
    ASSERT_TRUE(f && *f);
    EXPECT_EQ(std::get<std::uint64_t>((*f)->value), 0u);
    f = read_protobuf_field(r);
    ASSERT_TRUE(f && *f);
    EXPECT_EQ((*f)->number, 4u);
    // Reaching the end is a success holding an empty optional, not an error.
    f = read_protobuf_field(r);
    ASSERT_TRUE(f);
    EXPECT_FALSE(*f);

    // A huge length cannot overflow the bounds check.
    Proto huge;
    // A length of 2^64-1 would wrap if added to the position, yet it is refused as an error on
    // field 7. The reader is then stopped, so the next read reports the end.
    huge.key(7, 2).varint(std::numeric_limits<std::uint64_t>::max()).raw({1, 2, 3});
    ProtobufReader h{huge.out};
    f = read_protobuf_field(h);
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().number, 7u);
    EXPECT_TRUE(h.stopped);
    f = read_protobuf_field(h);
    ASSERT_TRUE(f);
    EXPECT_FALSE(*f);

    // A fixed field running past the end simply ends the message.
    Proto past;
    // Tag field 1 with wire type 1, followed by only 2 of the 8 bytes.
    past.key(1, 1).raw({1, 2});
    ProtobufReader pr{past.out};
    // value() would throw on an error, so both reads must succeed: the first yields a field and
    // the second reports the end.
    EXPECT_TRUE(read_protobuf_field(pr).value().has_value());
    EXPECT_FALSE(read_protobuf_field(pr).value().has_value());
}

// Mutated links and URIs must never crash, hang or blow up memory; the sanitizer build checks.
TEST(ImportQrPayloads, SurvivesMutatedInput) {
    const Proto p = payload({{.name = "Mail:alice", .issuer = "Mail"},
                             {.name = "b", .type = 1},
                             {.name = "c", .secret = Bytes(63, 3)}});
    const std::vector<std::string> seeds = {
        link_of(p), "otpauth-migration://x?data=" + base64(p.out, false),
        "otpauth://totp/I:a?secret=GEZDGNBVGY3TQOJQ&issuer=I&digits=8&period=60&algorithm=SHA256"};
    // A fixed seed keeps the 3000 mutations the same on every run.
    std::mt19937 rng(12345);
    for (int i = 0; i < 3000; ++i) {
        std::string text = seeds[static_cast<std::size_t>(i) % seeds.size()];
        // From 1 to 4 edits per text; the loop stops if the text becomes empty.
        const int edits = 1 + static_cast<int>(rng() % 4);
        for (int e = 0; e < edits && !text.empty(); ++e) {
            const std::size_t at = rng() % text.size();
            switch (rng() % 3) {
                case 0:
                    text[at] = static_cast<char>(rng());
                    break;
                case 1:
                    text.erase(at, 1 + rng() % 8);
                    break;
                default:
                    // The literal holds 10 bytes and rng() % 10 picks only among them, so the
                    // terminating NUL is never inserted. The bytes include URL-significant chars
                    // and a two-byte UTF-8 sequence.
                    text.insert(at, 1, "=%+&?:/A\xC3\x80"[rng() % 10]);
                    break;
            }
        }
        const auto r = import_qr_payloads(std::vector<std::string>{text});
        if (r) {
            // A success must hold at least one account or note, and every secret must be 1 to 63
            // bytes.
            EXPECT_FALSE(r->accounts.empty() && r->skipped.empty());
            for (const auto& a : r->accounts) {
                EXPECT_GE(a.secret.size(), 1u);
                EXPECT_LE(a.secret.size(), 63u);
            }
        }
    }
}

}  // namespace
}  // namespace pavon7
