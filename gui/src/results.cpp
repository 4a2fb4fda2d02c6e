/*
 * Writes answer records as compact JSON text. Each writer builds a SecretJson value with camelCase
 * keys, nesting shared pieces such as token info and account entries. It then turns that value
 * into text through dump. Absent optional texts are written as null.
 */
#include "pavon7_gui/results.hpp"

#include "secret_json.hpp"

namespace pavon7_gui {

namespace {

// Answers carry seeds (scan results, generated seeds): what is built on the way is wiped.
using Ordered = SecretJson;

// Compact, UTF-8 as it is; invalid UTF-8 (which no record should hold) becomes U+FFFD instead
// of failing the answer.
std::string dump(const Ordered& value) {
    const WipedString text = value.dump(-1, ' ', false, Ordered::error_handler_t::replace);
    return std::string(text.begin(), text.end());
}

// An absent text becomes JSON null, so the key is always written.
Ordered optional_text(const std::optional<std::string>& text) {
    return text ? Ordered(*text) : Ordered(nullptr);
}

Ordered token_info_json(const TokenInfo& info) {
    Ordered out = Ordered::object();
    out["reader"] = info.reader;
    out["serial"] = info.serial;
    out["isPavon7"] = info.is_pavon7;
    out["utcTime"] = info.utc_time;
    out["driftSeconds"] = info.drift_seconds;
    return out;
}

Ordered account_entry_json(const AccountEntry& entry) {
    Ordered out = Ordered::object();
    out["label"] = entry.label;
    out["base32"] = entry.base32;
    out["algorithm"] = entry.algorithm;
    out["digits"] = entry.digits;
    out["step"] = entry.step;
    out["title"] = optional_text(entry.title);
    out["account"] = optional_text(entry.account);
    out["fromLink"] = entry.from_link;
    return out;
}

}  // namespace

// The base32 secret is wiped when the entry is destroyed.
AccountEntry::~AccountEntry() {
    pavon7::wipe(base32);
}

std::string write_token_info(const TokenInfo& info) {
    return dump(token_info_json(info));
}

std::string write_account_entry(const AccountEntry& entry) {
    return dump(account_entry_json(entry));
}

std::string write_scan_result(const ScanResult& result) {
    Ordered entries = Ordered::array();
    // Each entry goes through the same builder as write_account_entry, so both carry the same
    // keys.
    for (const auto& entry : result.entries) entries.push_back(account_entry_json(entry));
    Ordered out = Ordered::object();
    out["entries"] = std::move(entries);
    out["skipped"] = result.skipped;
    return dump(out);
}

std::string write_generated_seed(const GeneratedSeed& seed) {
    Ordered out = Ordered::object();
    out["base32"] = seed.base32;
    out["hex"] = seed.hex;
    return dump(out);
}

std::string write_code_preview(const CodePreview& preview) {
    Ordered out = Ordered::object();
    out["code"] = preview.code;
    out["secondsLeft"] = preview.seconds_left;
    out["step"] = preview.step;
    return dump(out);
}

std::string write_program_result(const ProgramResult& result) {
    Ordered out = Ordered::object();
    out["token"] = token_info_json(result.token);
    out["wroteSeed"] = result.wrote_seed;
    out["wroteSettings"] = result.wrote_settings;
    out["wroteTitle"] = result.wrote_title;
    return dump(out);
}

// An empty list gives [].
std::string write_reader_list(const std::vector<ReaderEntry>& readers) {
    Ordered out = Ordered::array();
    for (const auto& reader : readers) {
        Ordered item = Ordered::object();
        item["name"] = reader.name;
        item["cardPresent"] = reader.card_present;
        item["contactless"] = reader.contactless;
        item["atr"] = optional_text(reader.atr);
        item["cardEvents"] = reader.card_events;
        out.push_back(std::move(item));
    }
    return dump(out);
}

// A single text is written as a quoted JSON string with its escapes.
std::string write_string(const std::string& text) {
    return dump(Ordered(text));
}

}  // namespace pavon7_gui
