/*
 * Turns texts read from QR codes into authenticator accounts. import_qr_payloads sorts each text
 * by its scheme, ignoring case: export links go to read_export_link, which percent-decodes and
 * Base64-decodes the data parameter, walks its protobuf fields, and hands each account message to
 * add_link_account to become an account or a skipped note. otpauth URIs go to parse_otpauth_uri,
 * and other text that looks like Base32 is taken as a bare secret. Seeds pass through self-wiping
 * buffers, and a corrupted link wipes the accounts it had already built.
 */
#include "pavon7/qr_import.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "ascii.hpp"
#include "pavon7/base32.hpp"
#include "pavon7/base64.hpp"
#include "pavon7/checks.hpp"
#include "pavon7/otpauth_uri.hpp"
#include "pavon7/protobuf_reader.hpp"
#include "pavon7/white_space.hpp"
#include "utf8_reader.hpp"

namespace pavon7 {
namespace {

constexpr std::string_view kLinkScheme = "otpauth-migration://";
constexpr std::string_view kUriScheme = "otpauth://";
// The most characters of an unrecognised text that its error quotes back.
constexpr std::size_t kQuotedStart = 60;

const char* const kCorrupted = "export link data is corrupted";

// Seeds pass through these buffers; they are wiped however the import ends.
struct WipedBytes {
    Bytes bytes;
    WipedBytes() = default;
    // Copies are deleted, so each buffer has a single owner and is wiped exactly once.
    explicit WipedBytes(Bytes b) : bytes(std::move(b)) {}
    WipedBytes(const WipedBytes&) = delete;
    WipedBytes& operator=(const WipedBytes&) = delete;
    ~WipedBytes() { wipe(bytes); }
};

struct WipedText {
    std::string text;
    explicit WipedText(std::string t) : text(std::move(t)) {}
    WipedText(const WipedText&) = delete;
    WipedText& operator=(const WipedText&) = delete;
    ~WipedText() { wipe(text); }
};

// Only the secrets are wiped; names and issuers are just dropped with the accounts.
void wipe_accounts(std::vector<OtpAccount>& accounts) {
    for (auto& a : accounts) wipe(a.secret);
    accounts.clear();
}

// Raw numbers as the message gives them, 0 when absent: type 1 is HOTP, algorithm 2 SHA-256,
// digits 2 eight digits.
struct LinkAccount {
    WipedBytes secret;
    std::string name;
    std::string issuer;
    std::uint64_t algorithm = 0;
    std::uint64_t digits = 0;
    std::uint64_t type = 0;
};

// Reads one account message; any failure corrupts the whole link.
Status read_link_account(ByteView message, LinkAccount& out) {
    ProtobufReader reader{message};
    for (;;) {
        auto field = read_protobuf_field(reader);
        if (!field) return std::unexpected(invalid_parameter(kCorrupted));
        // An empty optional is the clean end of the message.
        if (!*field) return {};
        const ProtobufField& f = **field;
        const auto* range = std::get_if<ByteView>(&f.value);
        const auto* number = std::get_if<std::uint64_t>(&f.value);
        switch (f.number) {
            case 1:
                // A field with the wrong wire type is ignored; a repeated secret replaces the
                // earlier one, which is wiped first.
                if (range) {
                    wipe(out.secret.bytes);
                    out.secret.bytes.assign(range->begin(), range->end());
                }
                break;
            case 2:
                if (range) out.name = utf8_lossy(*range);
                break;
            case 3:
                if (range) out.issuer = utf8_lossy(*range);
                break;
            case 4:
                if (number) out.algorithm = *number;
                break;
            case 5:
                if (number) out.digits = *number;
                break;
            case 6:
                if (number) out.type = *number;
                break;
            default:
                break;
        }
    }
}

std::optional<std::string> non_empty(std::string_view text) {
    if (text.empty()) return std::nullopt;
    return std::string(text);
}

// Turns one account message into an account or a note.
void add_link_account(LinkAccount& link, QrImport& out) {
    std::string issuer = link.issuer;
    std::string account;
    if (!issuer.empty()) {
        std::string_view name = link.name;
        // Issuer "Acme" with name "Acme:bob" gives account "bob"; a name of just "Acme", or
        // "Acmebob", is kept whole.
        if (name.size() > issuer.size() && name.starts_with(issuer) && name[issuer.size()] == ':') {
            name.remove_prefix(issuer.size() + 1);
        }
        account = trim_white_space(name);
    } else if (const std::size_t colon = link.name.find(':'); colon != std::string::npos) {
        const std::string_view name = link.name;
        issuer = trim_white_space(name.substr(0, colon));
        account = trim_white_space(name.substr(colon + 1));
    } else {
        // With neither issuer nor colon, the name is kept untrimmed.
        account = link.name;
    }

    std::string label;
    // "Acme (bob)" when both are known, otherwise whichever one is non-empty.
    if (!issuer.empty() && !account.empty()) {
        label = fmt::format("{} ({})", issuer, account);
    } else {
        label = issuer.empty() ? account : issuer;
    }

    // HOTP, then the algorithm, then the seed length are checked in that order; the first that
    // fails becomes the note and the account is dropped.
    if (link.type == 1) {
        out.skipped.push_back(
            fmt::format("{}: counter-based (HOTP), not supported by the token", label));
        return;
    }
    if (link.algorithm >= 3) {
        out.skipped.push_back(fmt::format("{}: algorithm not supported by the token", label));
        return;
    }
    auto seed = check_seed_length(std::move(link.secret.bytes));
    if (!seed) {
        out.skipped.push_back(fmt::format("{}: {}", label, seed.error().display()));
        return;
    }
    OtpAccount a;
    a.secret = std::move(*seed);
    a.issuer = non_empty(issuer);
    a.account = non_empty(account);
    // Any digits value but 2 gives 6, and any algorithm below 3 but 2, including 0, gives SHA-1.
    a.digits = static_cast<std::uint8_t>(link.digits == 2 ? 8 : 6);
    a.algorithm = link.algorithm == 2 ? Algorithm::Sha256 : Algorithm::Sha1;
    out.accounts.push_back(std::move(a));
}

Result<QrImport> read_export_link(std::string_view text) {
    const std::size_t question = text.find('?');
    const std::string_view query =
        question == std::string_view::npos ? std::string_view{} : text.substr(question + 1);
    std::optional<std::string_view> data;
    // Looping up to and including query.size() visits a trailing empty part; pos then passes the
    // end and stops the loop. In "a=1&data=XY" the parts are "a=1" and "data=XY", and the first
    // data part wins.
    for (std::size_t pos = 0; pos <= query.size();) {
        const std::size_t amp = std::min(query.find('&', pos), query.size());
        const std::string_view part = query.substr(pos, amp - pos);
        pos = amp + 1;
        if (part.size() >= 5 && part.starts_with("data=")) {
            data = part.substr(5);
            break;
        }
    }
    if (!data) return std::unexpected(invalid_parameter("export link has no data"));

    // The decoded text carries the seeds, so it is wiped too.
    WipedText decoded(percent_decode(*data));
    // percent_decode turns '+' into a space; Base64 needs it back.
    std::ranges::replace(decoded.text, ' ', '+');
    auto payload_bytes = decode_base64_strict(trim_white_space(decoded.text));
    if (!payload_bytes) {
        return std::unexpected(invalid_parameter("export link data is not valid Base64"));
    }
    const WipedBytes payload(std::move(*payload_bytes));

    QrImport link;
    ProtobufReader reader{payload.bytes};
    for (;;) {
        auto field = read_protobuf_field(reader);
        // A failure on field 0, from a damaged key, or on any field but 1 ends the walk and keeps
        // the accounts read so far.
        if (!field) {
            // Only a broken account field spoils the link; elsewhere the payload just ends.
            if (field.error().number != 1) break;
            wipe_accounts(link.accounts);
            return std::unexpected(invalid_parameter(kCorrupted));
        }
        if (!*field) break;
        // Only length-delimited field 1 holds an account message; all other fields are skipped.
        if ((*field)->number != 1) continue;
        const auto* message = std::get_if<ByteView>(&(*field)->value);
        if (!message) continue;
        LinkAccount account;
        if (auto read = read_link_account(*message, account); !read) {
            wipe_accounts(link.accounts);
            return std::unexpected(read.error());
        }
        add_link_account(account, link);
    }
    // Notes alone are a result: a link holding only HOTP accounts returns its notes, not an error.
    if (link.accounts.empty() && link.skipped.empty()) {
        return std::unexpected(invalid_parameter("the export link contains no accounts"));
    }
    return link;
}

bool looks_like_base32(std::string_view text) {
    return std::ranges::all_of(text, [](char c) {
        // Letters of both cases are allowed, so decode_base32 alone decides whether the text is a
        // secret.
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == ' ' || c == '-' || c == '=';
    });
}

std::string unrecognised_text(std::string_view text) {
    std::size_t end = 0;
    std::size_t chars = 0;
    // Counts characters, not bytes; the cut text is made lossy-safe before it is quoted.
    while (end < text.size() && chars < kQuotedStart) {
        end += detail::read_utf8_char(text, end).length;
        ++chars;
    }
    return fmt::format("the QR code doesn't contain an authenticator secret (\"{}\")",
                       utf8_lossy(text.substr(0, end)));
}

}  // namespace

Result<QrImport> import_qr_payloads(std::span<const std::string> texts) {
    if (texts.empty()) return std::unexpected(invalid_parameter("no QR code found"));
    QrImport result;
    std::optional<TokenError> latest_failure;
    for (const std::string& raw : texts) {
        const std::string_view text = trim_white_space(raw);
        // Only the first 20 characters are lowered, which covers both schemes.
        const std::string kind = detail::ascii_lower(text.substr(0, kLinkScheme.size()));
        if (text.size() >= kLinkScheme.size() && kind.starts_with(kLinkScheme)) {
            auto link = read_export_link(text);
            if (!link) {
                latest_failure = link.error();
                continue;
            }
            // Accounts and notes from every code gather in the order of the texts.
            std::ranges::move(link->accounts, std::back_inserter(result.accounts));
            std::ranges::move(link->skipped, std::back_inserter(result.skipped));
            continue;
        }
        if (text.size() >= kUriScheme.size() && kind.starts_with(kUriScheme)) {
            auto account = parse_otpauth_uri(text);
            if (!account) {
                latest_failure = account.error();
                continue;
            }
            result.accounts.push_back(std::move(*account));
            continue;
        }
        // A Base32-looking text that fails to decode falls through to the unrecognised-text error.
        if (looks_like_base32(text)) {
            if (auto seed = decode_base32(text)) {
                OtpAccount account;
                account.secret = std::move(*seed);
                result.accounts.push_back(std::move(account));
                continue;
            }
        }
        latest_failure = invalid_parameter(unrecognised_text(text));
    }
    // Any account or note wins over every failure; otherwise only the last failure seen is
    // reported.
    if (!result.accounts.empty() || !result.skipped.empty()) return result;
    return std::unexpected(latest_failure.value_or(invalid_parameter("no QR code found")));
}

}  // namespace pavon7
