#pragma once

// The records the commands answer with, written as compact JSON with their keys in the order
// the page expects.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pavon7_gui {

struct TokenInfo {
    std::string reader;
    std::string serial;
    bool is_pavon7 = false;
    std::uint32_t utc_time = 0;
    std::int64_t drift_seconds = 0;
    bool operator==(const TokenInfo&) const = default;
};

// The Base32 text is the account's seed: wiped when the entry goes.
struct AccountEntry {
    std::string label;
    std::string base32;
    std::string algorithm;  // "SHA1" or "SHA256"
    std::uint8_t digits = 6;
    std::uint32_t step = 30;
    std::optional<std::string> title;
    std::optional<std::string> account;
    std::vector<std::string> from_link;

    AccountEntry() = default;
    AccountEntry(const AccountEntry&) = default;
    AccountEntry(AccountEntry&&) noexcept = default;
    AccountEntry& operator=(const AccountEntry&) = default;
    AccountEntry& operator=(AccountEntry&&) noexcept = default;
    ~AccountEntry();
    bool operator==(const AccountEntry&) const = default;
};

struct ScanResult {
    std::vector<AccountEntry> entries;
    std::vector<std::string> skipped;
    bool operator==(const ScanResult&) const = default;
};

struct GeneratedSeed {
    std::string base32;
    std::string hex;
};

struct CodePreview {
    std::string code;
    std::uint32_t seconds_left = 0;
    std::uint32_t step = 0;
};

struct ProgramResult {
    TokenInfo token;
    bool wrote_seed = false;
    bool wrote_settings = false;
    bool wrote_title = false;
    bool operator==(const ProgramResult&) const = default;
};

// One reader of the reader list.
struct ReaderEntry {
    std::string name;
    bool card_present = false;
    bool contactless = false;
    std::optional<std::string> atr;
    std::uint16_t card_events = 0;  // lets the page tell a card swapped between two polls
};

std::string write_token_info(const TokenInfo& info);
std::string write_account_entry(const AccountEntry& entry);
std::string write_scan_result(const ScanResult& result);
std::string write_generated_seed(const GeneratedSeed& seed);
std::string write_code_preview(const CodePreview& preview);
std::string write_program_result(const ProgramResult& result);
std::string write_reader_list(const std::vector<ReaderEntry>& readers);
// A text as a JSON string, for answers that are plain texts.
std::string write_string(const std::string& text);

}  // namespace pavon7_gui
