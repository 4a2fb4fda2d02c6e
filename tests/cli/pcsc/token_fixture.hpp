#pragma once

// The console program run as a user runs it, against the emulated token on a virtual reader
// behind a private pcscd.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "../process.hpp"
#include "pavon7/emu/emulated_token.hpp"
#include "pavon7/testbed/pcsc_test.hpp"

namespace pavon7::cli::test {

class TokenRun : public testbed::PcscTest {
  protected:
    // The emulated token, laid on the contactless reader.
    std::shared_ptr<emu::EmulatedToken> token() {
        if (!token_) token_ = bed_.insert_token(nfc_);
        return token_;
    }
    std::string nfc_slot() const { return nfc_.slot(0); }

    // Every run names the reader and waits briefly, so a fault never waits 15 s.
    static RunResult run_cli(std::vector<std::string> args, RunOptions options = {}) {
        return run_pavon7(args, options);
    }

    std::shared_ptr<emu::EmulatedToken> token_;
};

inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Each line must match its pattern, and there must be as many lines as patterns.
inline void expect_lines(const std::string& text, const std::vector<std::string>& patterns) {
    const auto lines = lines_of(text);
    ASSERT_EQ(lines.size(), patterns.size()) << text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_TRUE(std::regex_match(lines[i], std::regex(patterns[i])))
            << "line " << i << ": '" << lines[i] << "' !~ " << patterns[i];
    }
}

// Escapes a literal text for use inside a pattern.
inline std::string literal(const std::string& text) {
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(text, special, R"(\$&)");
}

inline const std::string WAITING =
    R"(\[\*\] Waiting up to \d+s for a token: long-press its power key to enter programming mode, then place it on the reader\.\.\.)";
inline const std::string FACTORY_KEY_WARNING =
    R"(\[!\] No customer key given, using the factory default key)";
inline const std::string FOUND =
    R"(\[\*\] Found token with serial 82665861\w* and UTC time \d{4}-\d\d-\d\d \d\d:\d\d:\d\d)";

}  // namespace pavon7::cli::test
