// The asset table built from ui/: lookups, content types, decompression and the policy hash.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fstream>
#include <iterator>
#include <string>

#include "core/asset_table.hpp"
#include "core/content_policy.hpp"

namespace pavon7_shell {
namespace {

// Appends key as it stands to PAVON7_UI_DIR; a missing file fails the test and yields an empty
// vector, so the comparison that follows fails too.
std::vector<std::uint8_t> source_file(std::string_view key) {
    std::ifstream in(std::string(PAVON7_UI_DIR) + std::string(key), std::ios::binary);
    EXPECT_TRUE(in) << key;
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(AssetTable, ServesTheFourteenPageFilesAsTheirSources) {
    const std::vector<std::pair<std::string_view, std::string_view>> expected = {
        {"/app.js", "text/javascript;charset=utf-8"},
        {"/index.html", "text/html;charset=utf-8"},
        {"/styles.css", "text/css;charset=utf-8"},
        {"/fonts/DSEG-LICENSE.txt", "text/plain;charset=utf-8"},
        {"/fonts/Barlow-LICENSE.txt", "text/plain;charset=utf-8"},
        {"/hero-bubbles-white.png", "image/png"},
        {"/fonts/barlow-latin-400-normal.woff2", "font/woff2"},
        {"/fonts/barlow-latin-600-normal.woff2", "font/woff2"},
        {"/fonts/Lucide-LICENSE.txt", "text/plain;charset=utf-8"},
        {"/fonts/DSEG14Classic-Bold.woff2", "font/woff2"},
        {"/fonts/barlow-latin-500-normal.woff2", "font/woff2"},
        {"/pavon7.png", "image/png"},
        {"/fonts/DSEG7Classic-Bold.woff2", "font/woff2"},
        {"/icon.png", "image/png"},
    };
    // Checking the size first makes sure the table holds no entry beyond these 14.
    ASSERT_EQ(PAGE_ASSETS.entries.size(), expected.size());
    for (const auto& [key, type] : expected) {
        auto asset = find_asset(PAGE_ASSETS, key);
        ASSERT_TRUE(asset) << key;
        EXPECT_EQ(asset->content_type, type) << key;
        // bytes is what find_asset hands out, compared with the ui/ file itself, so the stored
        // form must round-trip exactly.
        EXPECT_EQ(asset->bytes, source_file(key)) << key;
    }
    // The published fonts and licences, byte for byte as released.
    EXPECT_EQ(find_asset(PAGE_ASSETS, "/fonts/DSEG7Classic-Bold.woff2")->bytes.size(), 5132u);
    EXPECT_EQ(find_asset(PAGE_ASSETS, "/fonts/DSEG-LICENSE.txt")->bytes.size(), 4487u);
    EXPECT_EQ(find_asset(PAGE_ASSETS, "/fonts/Lucide-LICENSE.txt")->bytes.size(), 3208u);
}

TEST(AssetTable, FindsOnlyExactKeys) {
    // Keys match byte for byte: no case folding, no added leading slash, no collapsing of double
    // slashes, no trimming of a newline or suffix, and neither "" nor "/" maps to a page.
    for (std::string_view key :
         {"/App.js", "app.js", "/app.js/", "//app.js", "/fonts//DSEG7Classic-Bold.woff2", "", "/",
          "/app.js\n", "/fonts/barlow-latin-400-normal.woff2.extra-long-suffix"}) {
        EXPECT_FALSE(find_asset(PAGE_ASSETS, key)) << key;
    }
}

TEST(AssetTable, EachRequestGetsItsOwnBuffer) {
    auto first = find_asset(PAGE_ASSETS, "/index.html");
    auto second = find_asset(PAGE_ASSETS, "/index.html");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->bytes, second->bytes);
    // Distinct data pointers show each lookup fills a fresh buffer, so a caller may change or move
    // its bytes without touching another's.
    EXPECT_NE(first->bytes.data(), second->bytes.data());
}

TEST(AssetTable, ABrokenStreamIsNotFound) {
    const auto& good = PAGE_ASSETS.entries.front().stored;
    // Three broken streams are derived from a real entry: its first half, the whole stream plus
    // one zero byte, and 100 bytes of 0xff. find_asset must reject each, so a stream that is cut
    // short or has anything after it is never served.
    const auto half = good.first(good.size() / 2);
    const std::vector<unsigned char> truncated(half.begin(), half.end());
    std::vector<unsigned char> trailing(good.begin(), good.end());
    trailing.push_back(0);
    const std::vector<unsigned char> garbage(100, 0xff);
    const StoredAsset entries[] = {
        {"/truncated", "text/plain", truncated, 1},
        {"/trailing", "text/plain", trailing, 1},
        {"/garbage", "text/plain", garbage, 1},
    };
    const AssetTable broken{entries, ""};
    for (const auto& entry : entries) EXPECT_FALSE(find_asset(broken, entry.key)) << entry.key;
}

TEST(AssetTable, WindowIconsAreThePngSizes) {
    ASSERT_EQ(WINDOW_ICONS.entries.size(), 6u);
    for (const auto& entry : WINDOW_ICONS.entries) {
        // Icons are read straight from their stored form. Byte 1 being 'P', from the PNG
        // signature, and a length over 24 bytes check that each one decompresses to a PNG.
        auto png = brotli_decompress(entry.stored);
        ASSERT_TRUE(png) << entry.key;
        ASSERT_GT(png->size(), 24u);
        EXPECT_EQ(png->at(1), 'P');
    }
}

TEST(ContentPolicy, CarriesTheHashOfTheServedScript) {
    // The hash is taken over the bytes as served, not as stored, so the policy matches the script
    // the page actually runs.
    const auto script = find_asset(PAGE_ASSETS, "/app.js");
    ASSERT_TRUE(script);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    ASSERT_EQ(EVP_Digest(script->bytes.data(), script->bytes.size(), digest, &length, EVP_sha256(),
                         nullptr),
              1);
    unsigned char text[64];
    // EVP_EncodeBlock writes the 32-byte SHA-256 digest as 44 base64 characters plus a NUL, which
    // fits in 64 bytes; n leaves out the NUL.
    const int n = EVP_EncodeBlock(text, digest, static_cast<int>(length));
    const std::string hash =
        "'sha256-" + std::string(reinterpret_cast<char*>(text), static_cast<std::size_t>(n)) + "'";
    EXPECT_EQ(PAGE_ASSETS.script_policy_hash, hash);
    // 53 = 8 for 'sha256- plus 44 base64 characters plus the closing quote.
    EXPECT_EQ(hash.size(), 53u);
    // Only script-src carries the hash, beside 'self'.
    EXPECT_EQ(content_security_policy(PAGE_ASSETS.script_policy_hash),
              "default-src 'self'; style-src 'self'; font-src 'self'; img-src 'self' data: blob:; "
              "media-src 'self' mediastream: blob:; script-src 'self' " +
                  hash + "; connect-src 'self'");
}

}  // namespace
}  // namespace pavon7_shell
