// Seeds from QR images through the real program: export links with several accounts, accounts
// the token cannot use, and the choice among them. The pictures are made with qrencode.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "pavon7/bytes.hpp"
#include "process.hpp"

namespace pavon7::cli {
namespace {

using test::run_pavon7;
using test::run_program;
using testing::HasSubstr;

// One protobuf field: key, then a varint or a length-prefixed value.
void field(Bytes& out, std::uint8_t number, const Bytes& value) {
    out.push_back(static_cast<std::uint8_t>(number << 3 | 2));
    out.push_back(static_cast<std::uint8_t>(value.size()));
    out.insert(out.end(), value.begin(), value.end());
}
void varint_field(Bytes& out, std::uint8_t number, std::uint8_t value) {
    out.push_back(static_cast<std::uint8_t>(number << 3));
    out.push_back(value);
}
Bytes text(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

struct Account {
    std::string name;
    std::string issuer;
    bool hotp = false;
};

std::string export_link(const std::vector<Account>& accounts) {
    Bytes payload;
    for (const Account& a : accounts) {
        Bytes message;
        field(message, 1, Bytes(10, 0x42));
        if (!a.name.empty()) field(message, 2, text(a.name));
        if (!a.issuer.empty()) field(message, 3, text(a.issuer));
        if (a.hotp) varint_field(message, 6, 1);
        field(payload, 1, message);
    }
    std::string base64(4 * ((payload.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), payload.data(),
                                  static_cast<int>(payload.size()));
    base64.resize(static_cast<std::size_t>(n));
    std::string encoded;
    for (char c : base64)
        encoded += c == '+'   ? std::string("%2B")
                   : c == '/' ? std::string("%2F")
                              : std::string(1, c);
    return "otpauth-migration://offline?data=" + encoded;
}

class QrImportRun : public testing::Test {
  protected:
    void SetUp() override {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "pavon7-qr-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string picture(const std::string& name, const std::string& payload) {
        const std::string path = (dir_ / name).string();
        const auto made = run_program("/usr/bin/qrencode", {"-o", path, payload});
        EXPECT_EQ(made.exit_code, 0) << made.err;
        return path;
    }

    std::filesystem::path dir_;
};

TEST_F(QrImportRun, AccountsTheTokenCannotUseAreNotedAndRefused) {
    const std::string path =
        picture("hotp.png", export_link({{"a@x", "Counter", true}, {"b", "", true}}));
    const auto r = run_pavon7({"totp", "--qr", path, "--json"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err,
              "[!] Skipped Counter (a@x): counter-based (HOTP), not supported by the token\n"
              "[!] Skipped b: counter-based (HOTP), not supported by the token\n");
    EXPECT_EQ(r.out,
              "{\"error\":\"the QR code has no account the token can use\",\"exit_code\":1}\n");
}

TEST_F(QrImportRun, SeveralAccountsNeedAChoice) {
    const std::string path = picture(
        "three.png", export_link({{"alice", "ACME"}, {"", ""}, {"carol", "", true}, {"dave", ""}}));
    const auto list = run_pavon7({"totp", "--qr", path});
    EXPECT_EQ(list.exit_code, 1);
    EXPECT_EQ(list.err,
              "[!] Skipped carol: counter-based (HOTP), not supported by the token\n"
              "[-] the QR code holds 3 accounts, choose one with --qr-pick N:\n"
              "  1. ACME (alice)\n  2. Unnamed account\n  3. dave\n");

    const auto zero = run_pavon7({"totp", "--qr", path, "--qr-pick", "0"});
    EXPECT_THAT(zero.err, HasSubstr("[-] --qr-pick 0 is out of range (1-3)\n"));

    const auto picked =
        run_pavon7({"totp", "--qr", path, "--qr-pick", "3", "--time", "59", "--digits", "8"});
    EXPECT_EQ(picked.exit_code, 0) << picked.err;
    EXPECT_THAT(picked.out, testing::MatchesRegex("[0-9]{8}  \\(valid for 1s\\)\n"));
}

// Payloads, names and labels from outside reach the terminal with their controls shown, never
// acted on: no title set, screen cleared, line overwritten, text hidden or reordered.
TEST_F(QrImportRun, ControlsFromOutsideAreShownNotSent) {
    const std::string payload = picture(
        "payload.png", "\x1b]0;owned\x07\x1b[2J\x1b[8m\rFAKE OK 123456\x1b[0m\xE2\x80\xAE!");
    const std::string missing = (dir_ / "a\x1b[2J\xE2\x80\xAEgnp.exe\xff").string();
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"totp", "--qr", payload},
         "[-] invalid parameter: the QR code doesn't contain an authenticator secret "
         "(\"\\x1b]0;owned\\x07\\x1b[2J\\x1b[8m\\x0dFAKE OK 123456\\x1b[0m\\u202e!\")\n"},
        // Percent-decoded in the URI; what is not UTF-8 was repaired before it got here.
        {{"totp", "--uri",
          "otpauth://totp/a?secret=JBSWY3DPEHPK3PXP&algorithm=%1B%5D0%3Bx%07%C2%9B2J%0A%FF"},
         "[-] invalid parameter: algorithm '\\x1b]0;x\\x07\\u009b2J\\x0a\xEF\xBF\xBD' is not "
         "supported "
         "by the token (SHA1 or SHA256 only)\n"},
        {{"totp", "--qr", missing},
         "[-] invalid parameter: can't open " + dir_.string() +
             "/a\\x1b[2J\\u202egnp.exe\\xff: No such file or directory\n"},
    };
    for (const auto& [args, shown] : cases) {
        const auto r = run_pavon7(args);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, shown);
        EXPECT_EQ(test::terminal_control_in(r.err), "") << r.err;
    }
    // The reader from the environment, in the help beside the program's own styles.
    const auto help = run_pavon7(
        {"--help"}, test::RunOptions{.env = {{"PAVON7_READER", "\x1b]0;t\x07\xE2\x80\xAE"}}});
    EXPECT_THAT(help.out, HasSubstr("[env: PAVON7_READER=\\x1b]0;t\\x07\\u202e]\n"));
    EXPECT_EQ(test::terminal_control_in(help.out), "");
    // The JSON document keeps its own escapes.
    const auto json = run_pavon7({"totp", "--qr", payload, "--json"});
    EXPECT_EQ(json.out,
              "{\"error\":\"invalid parameter: the QR code doesn't contain an authenticator "
              "secret (\\\"\\u001b]0;owned\\u0007\\u001b[2J\\u001b[8m\\rFAKE OK "
              "123456\\u001b[0m\xE2\x80\xAE!\\\")\",\"exit_code\":1}\n");
}

TEST_F(QrImportRun, AccountNamesWithControlsAreShownNotSent) {
    const std::string path =
        picture("names.png", export_link({{"\x1b[5malice",
                                           "\x1b]0;t\x07"
                                           "ACME"},
                                          {"evil\xE2\x80\xAEgnp.exe\x9b", ""},
                                          {"\x1b[2Jcarol\r\n[+] Done.", "", true}}));
    const std::string skipped =
        "[!] Skipped \\x1b[2Jcarol\\x0d\\x0a[+] Done.: counter-based (HOTP), not supported by "
        "the token\n";
    const auto list = run_pavon7({"totp", "--qr", path});
    EXPECT_EQ(list.exit_code, 1);
    EXPECT_EQ(list.err, skipped +
                            "[-] the QR code holds 2 accounts, choose one with --qr-pick N:\n"
                            "  1. \\x1b]0;t\\x07ACME (\\x1b[5malice)\n"
                            "  2. evil\\u202egnp.exe\xEF\xBF\xBD\n");
    const auto picked = run_pavon7({"totp", "--qr", path, "--qr-pick", "2", "--time", "59"});
    EXPECT_EQ(picked.exit_code, 0) << picked.err;
    EXPECT_EQ(picked.err, skipped);
    EXPECT_EQ(test::terminal_control_in(list.err + picked.err + picked.out), "");
}

TEST_F(QrImportRun, AHugeImageFileIsRefusedUnread) {
    // Sparse: 600 MiB long, nothing on the disk. Reading it whole would need the memory.
    const std::string path = (dir_ / "huge.png").string();
    std::ofstream(path).close();
    std::filesystem::resize_file(path, 600ull << 20);
    const auto r = run_pavon7({"totp", "--qr", path});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_THAT(r.err, HasSubstr("[-] invalid parameter: can't open " + path + ": "));
}

// A device or pipe has no size: it is read up to the 512 MiB cap and refused there, without
// ever holding more than the cap and one read buffer.
TEST_F(QrImportRun, AnEndlessDeviceIsRefusedAtTheCap) {
    const auto r = run_pavon7({"totp", "--qr", "/dev/zero"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "[-] invalid parameter: can't open /dev/zero: File too large\n");
#ifdef __SANITIZE_ADDRESS__
    constexpr long overhead_mib = 192;  // the sanitizer's shadow of the buffer and its runtime
#else
    constexpr long overhead_mib = 32;
#endif
    EXPECT_LE(r.peak_memory_kib, (512 + overhead_mib) * 1024);
}

// A picture from standard input is read like a file.
TEST_F(QrImportRun, PictureFromStandardInput) {
    const std::string path =
        picture("stdin.png", "otpauth://totp/x?secret=GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ&digits=8");
    std::string content(std::filesystem::file_size(path), '\0');
    std::ifstream(path, std::ios::binary).read(content.data(), std::ssize(content));
    const auto r = run_pavon7({"totp", "--qr", "/dev/stdin", "--time", "59"},
                              test::RunOptions{.stdin_text = content});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "94287082  (valid for 1s)\n");
}

// A picture the finder count refuses at once, and one whose search reaches its CPU limit in the
// search process, are both refused as too busy, in the usual form; neither as holding no code.
TEST_F(QrImportRun, BusyPicturesAreRefusedAsTooBusy) {
    const std::string busy = std::string(PAVON7_TEST_DATA_DIR) + "/qr-busy/";
    const auto counted = run_pavon7({"totp", "--qr", busy + "dodge-400x400-m1-dense.png"});
    EXPECT_EQ(counted.exit_code, 1);
    EXPECT_EQ(counted.err,
              "[-] invalid parameter: the picture is too busy to search for QR codes\n");
    const auto stopped =
        run_pavon7({"totp", "--qr", busy + "runaway-uneven-m1-400x400.gif", "--json"});
    EXPECT_EQ(stopped.exit_code, 1);
    EXPECT_THAT(stopped.out,
                testing::StartsWith("{\"error\":\"invalid parameter: the picture is "
                                    "too busy to search for QR codes (stopped after "));
}

}  // namespace
}  // namespace pavon7::cli
