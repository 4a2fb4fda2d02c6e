// The token commands end to end: dispatcher, task, job, library, a private pcscd and the
// emulated token on a virtual reader. Assertions look at the token's state afterwards and at
// the "apdu" lines that reached the page before the answer.

#include <gtest/gtest.h>

#include "../gui/harness.hpp"
#include "pavon7/base32.hpp"
#include "pavon7/hex.hpp"
#include "pavon7/profile.hpp"
#include "pavon7/testbed/padding_seeds.hpp"
#include "pavon7/testbed/pcsc_test.hpp"
#include "pavon7/totp.hpp"

namespace pavon7_gui::testing {
namespace {

using pavon7::emu::Confirmation;

// End-to-end tests that send token commands through a Harness into a private PC/SC daemon and an
// emulated token on a virtual NFC reader. Each test places a token with place_token, drives
// commands with h.call or h.layer.handle, and then checks three things: the JSON answer, the
// token's state as the emulator reports it, and the trace lines the page received. When a test
// turns tracing on, it clears the shell log afterwards so that the later checks see only the call
// under test. SERIAL starts with 82665861, the prefix the refusals below ask for, so it passes as
// a genuine token.
constexpr const char* SERIAL = "8266586100004711";
// The refusal expected whenever the token's info reply can't be used: a 6D00 status, a truncated
// info reply or a one-byte reply all end here.
const std::string NOT_A_TOKEN =
    "malformed response from token: the card on the reader didn't answer like a Pavon7 token. Is "
    "the token switched on?";

// Mode "default" stands for the factory customer key: ChangeKeyThenVerifyBothKeys shows that
// changing to it yields the hex of FACTORY_CUSTOMER_KEY.
const Json DEFAULT_KEY = {{"mode", "default"}};
// Builds the connection part of a request, by default a 5 s wait and a null reader; the wait is
// limited to 60 s by every command, as WaitsAreBounded shows.
Json conn(std::uint64_t wait = 5, Json reader = nullptr) {
    return {{"reader", std::move(reader)}, {"waitSecs", wait}};
}
// Builds a "req" object with the default connection and the given key; keys in extra are assigned
// last, so they overwrite any field of the same name.
Json req(Json key = DEFAULT_KEY, Json extra = Json::object()) {
    Json r = {{"conn", conn()}, {"key", std::move(key)}};
    for (auto& [k, v] : extra.items()) r[k] = v;
    return r;
}
Json ascii_key(const std::string& text) {
    return {{"mode", "ascii"}, {"value", text}};
}

// The INS byte of each command line, as the page saw them.
std::vector<std::string> command_ins(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const auto& line : lines) {
        // A command line is ">> " followed by the APDU in hex, so characters 5 and 6 are the byte
        // after CLA; for ">> 80410000020211" this yields "41".
        if (line.rfind(">> ", 0) == 0) out.push_back(line.substr(5, 2));
    }
    return out;
}

// Lists the INS byte of each command as the token received it, independent of whether tracing was
// on; at(1) throws for a command shorter than two bytes.
std::vector<std::uint8_t> received_ins(const pavon7::emu::EmulatedToken& token) {
    std::vector<std::uint8_t> out;
    for (const auto& command : token.commands_received()) out.push_back(command.at(1));
    return out;
}

// The fixture supplies bed_ with its daemon, the nfc_ reader that takes tokens and the contact_
// reader that stays empty.
class TokenCommands : public pavon7::testbed::PcscTest {
  protected:
    std::shared_ptr<pavon7::emu::EmulatedToken> place_token(const std::string& serial = SERIAL) {
        auto token = bed_.insert_token(nfc_);
        token->set_serial(serial);
        // Clearing after insertion makes received_ins count only what the calls of the test itself
        // sent.
        token->clear_commands_received();
        return token;
    }

    // Every "apdu" event of the one call in the log reached the page before its answer.
    static void expect_events_before_answer(const Harness& h) {
        // The log must end with the single answer, so any "apdu" entry logged earlier came before
        // it; a second call left in the log would make the count 2, which is why tests clear the
        // log after set_trace.
        ASSERT_FALSE(h.shell.log.empty());
        EXPECT_EQ(h.shell.log.back(), "answer");
        EXPECT_EQ(std::count(h.shell.log.begin(), h.shell.log.end(), "answer"), 1);
    }
};

TEST_F(TokenCommands, ReadTokenWithTheTraceOn) {
    auto token = place_token();
    // The token runs 5 s behind the fixed computer time, so the drift starts near -5: a utcTime of
    // 1700000001 gives 1700000001 - 1700000005 = -4.
    token->set_clock(1700000000);
    auto now = std::make_shared<std::atomic<std::uint32_t>>(1700000005);
    Environment env = Environment::system();
    // The fake clock is read through the shared atomic, so the lambda copied into Environment
    // always sees the current value.
    env.unix_now = [now] { return now->load(); };
    Harness h(env);
    ASSERT_TRUE(answered_ok(h.call("set_trace", {{"enabled", true}}), "null"));
    // Drops the entries of set_trace so that expect_events_before_answer sees only the read_token
    // call.
    h.shell.log.clear();

    // A part of the reader's name, in another case, finds it; the answer names it in full.
    const Reply reply = h.call("read_token", {{"conn", conn(2, "nfc sim")}});
    ASSERT_TRUE(reply.ok()) << reply.content();
    const Json info = Json::parse(reply.content());
    // The reader was asked for as "nfc sim", yet the answer holds the full slot name.
    EXPECT_EQ(info["reader"], nfc_.slot());
    EXPECT_EQ(info["serial"], SERIAL);
    EXPECT_EQ(info["isPavon7"], true);
    const auto utc = info["utcTime"].get<std::int64_t>();
    EXPECT_GE(utc, 1700000000);
    EXPECT_LE(utc, 1700000010);  // the token ticks on while a loaded machine works
    EXPECT_EQ(info["driftSeconds"].get<std::int64_t>(), utc - 1700000005);
    // Compares the whole text as well, so both the field order and the number formatting are
    // fixed.
    EXPECT_EQ(reply.content(), R"({"reader":")" + nfc_.slot() + R"(","serial":")" + SERIAL +
                                   R"(","isPavon7":true,"utcTime":)" + std::to_string(utc) +
                                   R"(,"driftSeconds":)" + std::to_string(utc - 1700000005) + "}");

    const auto lines = h.apdu_lines();
    // read_token sends one command only, so the trace holds exactly one command line and one reply
    // line.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], ">> 80410000020211");
    EXPECT_EQ(lines[1].substr(0, 3), "<< ");
    EXPECT_EQ(lines[1].substr(lines[1].size() - 4), "9000");
    expect_events_before_answer(h);
    // The token received only INS 41, the same command that the trace line shows.
    EXPECT_EQ(received_ins(*token), std::vector<std::uint8_t>{0x41});
}

TEST_F(TokenCommands, APageThatCannotTakeEventsChangesNothingForTheJob) {
    auto token = place_token();
    Harness h;
    // Every event emit to the page fails from here on; the job must still run to its end and
    // answer.
    h.shell.emit_succeeds = false;
    ASSERT_TRUE(answered_ok(h.call("set_trace", {{"enabled", true}}), "null"));
    EXPECT_TRUE(
        answered_ok(h.call("set_display_timeout", {{"req", req()}, {"seconds", 15}}), "null"));
    // The emulator stores 15 seconds as 0, as it stores 60 as 2 and 120 as 3 in the tests below.
    EXPECT_EQ(token->display_timeout(), 0);
    // Eight lines means four commands, each followed by its reply.
    EXPECT_EQ(h.apdu_lines().size(), 8u);  // offered to the page all the same
}

TEST_F(TokenCommands, ReadTokenReportsAForeignDeviceWithoutFailing) {
    Harness h;
    // One full-length serial with another prefix and one that has only the first four digits; both
    // are reported as data, with isPavon7 false.
    for (const std::string serial : {"1234567890123456", "8266"}) {
        auto token = place_token(serial);
        const Reply reply = h.call("read_token", {{"conn", conn(2, "")}});
        ASSERT_TRUE(reply.ok()) << reply.content();
        const Json info = Json::parse(reply.content());
        EXPECT_EQ(info["serial"], serial);
        EXPECT_EQ(info["isPavon7"], false);
        // Removing the token lets the next iteration place a fresh token with the other serial.
        bed_.remove(nfc_);
    }
    // Tracing was never switched on in this Harness, so no "apdu" line may appear.
    EXPECT_TRUE(h.apdu_lines().empty());
}

TEST_F(TokenCommands, ConnectionFailures) {
    Harness h;
    // With no token placed, a wait of 0 s fails at once with the hint to put the token in
    // programming mode.
    EXPECT_TRUE(failed_with(h.call("read_token", {{"conn", conn(0)}}),
                            "no token on the reader: long-press the power key to put the token in "
                            "programming mode, then place it on the reader"));
    EXPECT_TRUE(failed_with(h.call("read_token", {{"conn", conn(0, "nowhere")}}),
                            "reader 'nowhere' not found"));
    auto token = place_token();
    // An INS 41 answered with 6D00 must count as "not a token" and not as a plain status error.
    token->inject_status(0x41, 0x6D00);
    EXPECT_TRUE(failed_with(h.call("read_token", {{"conn", conn()}}), NOT_A_TOKEN));
    token->clear_faults();
    // factory_reset reads the token info first (INS 41 opens its trace in
    // FactoryResetWaitsForTheTokensConfirmation), so a cut info reply stops it with the same
    // message.
    token->set_info_truncation(3);
    EXPECT_TRUE(failed_with(h.call("factory_reset", {{"conn", conn()}}), NOT_A_TOKEN));
}

// The reply too short for a status word is shown as it came, then refused.
TEST_F(TokenCommands, AShortReplyIsTracedAndRefused) {
    auto token = place_token();
    token->inject_reply(0x41, pavon7::Bytes{0x90}, 1);  // one byte: no status word
    Harness h;
    ASSERT_TRUE(answered_ok(h.call("set_trace", {{"enabled", true}}), "null"));
    EXPECT_TRUE(failed_with(h.call("read_token", {{"conn", conn()}}), NOT_A_TOKEN));
    // The one-byte reply appears in the trace as "<< 90" before the refusal, so the trace records
    // replies before they are checked.
    EXPECT_EQ(h.apdu_lines(), (std::vector<std::string>{">> 80410000020211", "<< 90"}));
}

// The page waits 10 s at most; a longer wait is refused by every token command before it
// touches a reader, so no call can hold a worker for hours.
TEST_F(TokenCommands, WaitsAreBounded) {
    auto token = place_token();
    Harness h;
    // The refusal names 60 s, the upper bound that conn(60) below shows to be accepted.
    const std::string refused = "invalid parameter: waitSecs must be at most 60 seconds";
    const Json bounded = conn(60);
    // 61 is the first value over the limit; the largest uint64 checks the refusal at the top of
    // the range as well.
    for (const Json& wait : {Json(61), Json(18446744073709551615ull)}) {
        const Json over = {{"reader", nullptr}, {"waitSecs", wait}};
        // Builds a full request around the over-long connection; update merges extra fields such
        // as pin or newKey into it.
        const auto sec = [&](Json extra = Json::object()) {
            Json r = {{"conn", over}, {"key", DEFAULT_KEY}};
            r.update(extra);
            return r;
        };
        for (const auto& [command, args] : std::vector<std::pair<std::string, Json>>{
                 {"read_token", {{"conn", over}}},
                 {"factory_reset", {{"conn", over}}},
                 {"verify_key", {{"req", sec()}}},
                 {"sync_time", {{"req", sec()}}},
                 {"remove_pin", {{"req", sec()}}},
                 {"set_pin", {{"req", sec({{"pin", "1234"}})}}},
                 {"change_key", {{"req", sec({{"newKey", DEFAULT_KEY}})}}},
                 {"set_display_timeout", {{"req", sec()}, {"seconds", 15}}},
                 {"program_profile", {{"req", sec({{"profile", 1}, {"title", "T"}})}}},
             }) {
            // Each command in the list must refuse the wait before it does anything else.
            EXPECT_TRUE(failed_with(h.call(command, args), refused)) << command << " " << wait;
        }
    }
    // Not one command reached the token, which shows that every refusal came before the reader was
    // touched.
    EXPECT_TRUE(received_ins(*token).empty());
    // The bound itself is allowed, and with a token present the call succeeds.
    EXPECT_TRUE(h.call("read_token", {{"conn", bounded}}).ok());
}

// More token waits than a pool has workers: the reader poll and the checks of other calls
// still answer at once. The waits are far longer than any answer may take on a loaded machine,
// so an answer before the first wait ends never queued behind them.
TEST_F(TokenCommands, QuickCallsNeverWaitBehindTokenWaits) {
    // No token is placed, so each of the 100 read_token calls waits up to 40 s for one.
    constexpr std::size_t WAITS = 100;
    std::vector<Reply> waits;  // outlives the layer, whose answers it collects
    Harness h;
    for (std::size_t i = 0; i < WAITS; ++i) {
        h.layer.handle(Call{"read_token", Json{{"conn", conn(40)}}, {}, Responder([&](Reply r) {
                                waits.push_back(std::move(r));
                            })});
    }
    // Twenty seconds is half of each 40 s wait, so an answer that arrives within it didn't queue
    // behind them.
    const auto quick = std::chrono::seconds(20);
    const Reply list = h.call("readers", Json::object(), quick);
    EXPECT_TRUE(list.ok()) << list.content();
    EXPECT_TRUE(failed_with(h.call("read_token", {{"conn", conn(61)}}, quick),
                            "invalid parameter: waitSecs must be at most 60 seconds"));
    // A request with an empty key is refused by its check before any reader is touched, so it
    // answers while the waits still hold their workers.
    EXPECT_TRUE(failed_with(h.call("verify_key", {{"req", req(ascii_key(""))}}, quick),
                            "invalid parameter: customer key must not be empty"));
    // None of the waits has answered while the quick calls ran.
    EXPECT_TRUE(waits.empty());

    // The service going away ends each wait at its next look at the readers.
    bed_.daemon().stop();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Each round sleeps until the shell is woken or 200 ms pass, then drains the layer so that
    // answers ready by then reach the responders; after 20 s it gives up.
    while (waits.size() < WAITS && std::chrono::steady_clock::now() < deadline) {
        h.shell.wait_for_wake(std::chrono::steady_clock::now() + std::chrono::milliseconds(200));
        h.layer.drain();
    }
    ASSERT_EQ(waits.size(), WAITS);
    // Each wait ends with an error once the daemon is gone, not with a token.
    for (const auto& reply : waits) EXPECT_FALSE(reply.ok()) << reply.content();
}

TEST_F(TokenCommands, ProgramProfileWritesSettingsTitleAndSeedInThatOrder) {
    auto token = place_token();
    // The token's clock starts at 1000; the settings carry "time": null, and the clock afterwards
    // matches the computer's time.
    token->set_clock(1000);
    Harness h;
    ASSERT_TRUE(answered_ok(h.call("set_trace", {{"enabled", true}}), "null"));
    h.shell.log.clear();
    const Reply reply = h.call(
        "program_profile",
        {{"req",
          {{"conn", conn()},
           {"key", DEFAULT_KEY},
           {"profile", 3},
           {"seed", {{"format", "hex"}, {"value", "3132333435363738393031323334353637383930"}}},
           {"title", "Bank"},
           {"settings",
            {{"algorithm", "sha-256"},
             {"digits", 8},
             {"step", 60},
             {"displayTimeout", 60},
             {"time", nullptr}}}}}});
    // Read after the reply, so the checks below require the token clock to sit within 2 s of the
    // computer clock once the call is done.
    const std::uint32_t after = pavon7_gui::Environment::system().unix_now();
    ASSERT_TRUE(reply.ok()) << reply.content();
    const Json result = Json::parse(reply.content());
    EXPECT_EQ(result["wroteSeed"], true);
    EXPECT_EQ(result["wroteSettings"], true);
    EXPECT_EQ(result["wroteTitle"], true);
    // The clock as read before anything was written.
    EXPECT_LE(result["token"]["utcTime"].get<std::uint32_t>(), 1002u);
    // The answer's first key is "token", ahead of the wrote flags.
    EXPECT_EQ(reply.content().substr(0, 10), R"({"token":{)");

    const auto profile = token->profile(3);
    EXPECT_EQ(profile.seed, pavon7::Bytes({'1', '2', '3', '4', '5', '6', '7', '8', '9', '0',
                                           '1', '2', '3', '4', '5', '6', '7', '8', '9', '0'}));
    EXPECT_EQ(profile.title, "Bank");
    // The emulator stores "sha-256" as algorithm 2; token_code below reads 2 as SHA-256.
    EXPECT_EQ(profile.algorithm, 2);
    EXPECT_EQ(profile.digits, 8);
    EXPECT_EQ(profile.step_seconds, 60);
    // 60 seconds of display timeout is stored as 2.
    EXPECT_EQ(token->display_timeout(), 2);
    EXPECT_GE(token->clock() + 2, after);
    EXPECT_LE(token->clock(), after + 2);

    const auto lines = h.apdu_lines();
    // 41 first, then 4B and CE, then settings (two D4), then title (D5, the only extra command of
    // a title-only write) and finally the seed (C5).
    EXPECT_EQ(command_ins(lines),
              (std::vector<std::string>{"41", "4B", "CE", "D4", "D4", "D5", "C5"}));
    // Fourteen lines means each of the seven commands followed by its reply.
    EXPECT_EQ(lines.size(), 14u);
    expect_events_before_answer(h);
}

TEST_F(TokenCommands, ProgramProfileSeedsEndingLikePaddingShowThePreviewedCodes) {
    // Whole blocks ending in 80 00.. would be taken for padding and cut by the token. It keeps
    // them with one zero byte more, which HMAC's zero-padded key makes give the same codes.
    const pavon7::testbed::PaddingSeedCase cases[] = {
        {16, "80", "hex", false, true},     {16, "8000", "hex", true, true},
        {16, "800000", "hex", false, true}, {16, "81", "hex", true, false},
        {32, "80", "base32", true, true},   {32, "8000", "uri", false, true},
        {32, "800000", "hex", true, true},  {32, "81", "uri", false, false},
        {48, "80", "uri", true, true},      {48, "8000", "base32", false, true},
        {48, "800000", "hex", true, true},  {48, "81", "base32", false, false},
    };
    constexpr std::uint32_t NOW = 1'700'000'015;
    Environment env = Environment::system();
    // A fixed time, so the preview below and token_code(NOW) are computed for the same second.
    env.unix_now = [] { return NOW; };
    auto token = place_token();
    Harness h(env);
    int profile = 0;
    for (const auto& c : cases) {
        // Names the case in any failure message, since the loop runs twelve cases.
        SCOPED_TRACE(pavon7::testbed::padding_seed_name(c));
        const pavon7::Bytes seed = pavon7::testbed::padding_seed(c);
        const std::string algorithm = c.sha256 ? "SHA256" : "SHA1";
        const std::string format = c.form;
        // The same seed goes in as hex, as base32 or as an otpauth URI whose algorithm parameter
        // matches the settings.
        const std::string value =
            format == "hex"      ? pavon7::to_hex(seed)
            : format == "base32" ? pavon7::encode_base32(seed)
                                 : "otpauth://totp/Pad:case?secret=" + pavon7::encode_base32(seed) +
                                       "&algorithm=" + algorithm;
        const Json seed_input = {{"format", format}, {"value", value}};
        // Twelve cases over profiles 0 to 9, so the last two cases overwrite profiles 0 and 1.
        const int x = profile++ % 10;

        const Reply reply = h.call("program_profile", {{"req",
                                                        {{"conn", conn()},
                                                         {"key", DEFAULT_KEY},
                                                         {"profile", x},
                                                         {"seed", seed_input},
                                                         {"title", nullptr},
                                                         {"settings",
                                                          {{"algorithm", algorithm},
                                                           {"digits", 6},
                                                           {"step", 30},
                                                           {"displayTimeout", 30},
                                                           {"time", nullptr}}}}}});
        ASSERT_TRUE(reply.ok()) << reply.content();
        EXPECT_EQ(Json::parse(reply.content())["wroteSeed"], true);

        const auto p = token->profile(static_cast<std::size_t>(x));
        pavon7::Bytes kept = seed;
        if (c.zero_added) kept.push_back(0x00);
        // The stored seed is the input seed, plus one 0x00 byte for the cases flagged zero_added.
        EXPECT_EQ(pavon7::to_hex(p.seed), pavon7::to_hex(kept));
        // Computes codes from what the token holds: algorithm 2 selects SHA-256 and a step of 60
        // selects the 60 s step; here the step is always 30.
        const auto token_code = [&p](std::uint64_t t) {
            return pavon7::totp_code(p.seed, p.algorithm == 2, p.step_seconds == 60, p.digits, t);
        };
        for (const std::uint64_t t : {59ULL, 1'111'111'109ULL, 2'000'000'000ULL}) {
            // The kept seed and the original seed must give the same 6-digit, 30 s code at three
            // times across the range.
            EXPECT_EQ(token_code(t), pavon7::totp_code(seed, c.sha256, false, 6, t)) << t;
        }
        // What the page shows once the profile is written.
        const Reply preview =
            h.call("preview_code",
                   {{"seed", seed_input}, {"algorithm", algorithm}, {"digits", 6}, {"step", 30}});
        ASSERT_TRUE(preview.ok()) << preview.content();
        // The preview, computed from the page's seed input at NOW, matches the code the token will
        // show.
        EXPECT_EQ(Json::parse(preview.content())["code"], token_code(NOW));
    }
}

TEST_F(TokenCommands, ProgramProfileReadsTheClockAfterWaitingForTheToken) {
    Harness h;
    // Shared with the responder, which may run after this scope's other locals change; an empty
    // optional means no answer yet.
    auto answer = std::make_shared<std::optional<Reply>>();
    Call call{
        "program_profile",
        Json{{"req",
              {{"conn", conn(10)},
               {"key", DEFAULT_KEY},
               {"profile", 0},
               {"settings",
                {{"algorithm", "SHA1"}, {"digits", 6}, {"step", 30}, {"displayTimeout", 30}}}}}},
        {},
        Responder([answer](Reply r) { *answer = std::move(r); })};
    // The call starts with no token on the reader and waits up to 10 s for one.
    h.layer.handle(std::move(call));
    // The token arrives three seconds after the request.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    // A token whose clock reads 5 can only end near the current time if the job sets it.
    auto token = std::make_shared<pavon7::emu::EmulatedToken>();
    token->set_serial(SERIAL);
    token->set_clock(5);
    // Placed directly with insert_token, because place_token would also clear the commands the job
    // may already be sending.
    bed_.insert_token(nfc_, 0, token);
    const auto deadline = std::chrono::steady_clock::now() + HANG_LIMIT;
    // Waits up to HANG_LIMIT, draining in 200 ms steps, until the responder has stored an answer.
    while (!*answer && std::chrono::steady_clock::now() < deadline) {
        h.shell.wait_for_wake(std::chrono::steady_clock::now() + std::chrono::milliseconds(200));
        h.layer.drain();
    }
    ASSERT_TRUE(*answer);
    ASSERT_TRUE((*answer)->ok()) << (*answer)->content();
    const std::uint32_t now = Environment::system().unix_now();
    // Had the time been taken when the request arrived, the clock would be about 3 s behind now
    // and fail this check.
    EXPECT_GE(token->clock() + 1, now);
}

TEST_F(TokenCommands, ProgramProfileTitleOnlySendsNothingElse) {
    auto token = place_token();
    Harness h;
    const Reply reply = h.call("program_profile", {{"req",
                                                    {{"conn", conn()},
                                                     {"key", DEFAULT_KEY},
                                                     {"profile", 9},
                                                     {"seed", nullptr},
                                                     {"title", "ABCDEFGHIJKL"},
                                                     {"settings", nullptr}}}});
    ASSERT_TRUE(reply.ok()) << reply.content();
    const Json result = Json::parse(reply.content());
    // With seed and settings null, only the title is written.
    EXPECT_EQ(result["wroteSeed"], false);
    EXPECT_EQ(result["wroteSettings"], false);
    EXPECT_EQ(result["wroteTitle"], true);
    // The title is the only write after 41, 4B and CE.
    EXPECT_EQ(received_ins(*token), (std::vector<std::uint8_t>{0x41, 0x4B, 0xCE, 0xD5}));
    // Twelve characters are stored unchanged.
    EXPECT_EQ(token->profile(9).title, "ABCDEFGHIJKL");
}

TEST_F(TokenCommands, ProgramProfileFailures) {
    auto token = place_token();
    Harness h;
    // Every attempt writes settings, title and seed to profile 1; only the key changes between
    // calls.
    const auto program = [&](Json key) {
        return h.call("program_profile",
                      {{"req",
                        {{"conn", conn()},
                         {"key", std::move(key)},
                         {"profile", 1},
                         {"seed", {{"format", "base32"}, {"value", "JBSWY3DPEHPK3PXP"}}},
                         {"title", "Mail"},
                         {"settings",
                          {{"algorithm", "SHA1"},
                           {"digits", 6},
                           {"step", 30},
                           {"displayTimeout", 30},
                           {"time", 0}}}}}});
    };
    // A wrong key is refused and the answer reports the attempts left.
    EXPECT_TRUE(failed_with(program(ascii_key("not the key")),
                            "authentication failed: wrong customer key, 4 attempt(s) left"));
    // The refused authentication left profile 1 as the default ProfileState.
    EXPECT_EQ(token->profile(1), pavon7::emu::ProfileState{});

    // A refused seed leaves the settings and the title that went before it.
    token->inject_status("SET SEED", 0x6A80);
    EXPECT_TRUE(failed_with(program(DEFAULT_KEY),
                            "SET SEED failed: token returned SW 6A80 (incorrect data field)"));
    // Settings and title were written before the seed and are not rolled back.
    EXPECT_EQ(token->profile(1).title, "Mail");
    EXPECT_TRUE(token->profile(1).seed.empty());
    // The settings carry "time": 0, so the clock was set to 0 and may have ticked at most twice
    // since.
    EXPECT_LE(token->clock(), 2u);  // "time" 0 set the clock to the epoch

    bed_.remove(nfc_);
    // Same request, but the serial lacks the 82665861 prefix.
    auto foreign = place_token("4711471147114711");
    EXPECT_TRUE(failed_with(program(DEFAULT_KEY),
                            "this device is not a Pavon7-i token (serial 4711471147114711 does not "
                            "start with 82665861)"));
    // The refusal follows the info read; no authentication or write was sent.
    EXPECT_EQ(received_ins(*foreign), std::vector<std::uint8_t>{0x41});
}

TEST_F(TokenCommands, PinOnAndOff) {
    auto token = place_token();
    Harness h;
    ASSERT_TRUE(answered_ok(h.call("set_trace", {{"enabled", true}}), "null"));
    EXPECT_TRUE(
        answered_ok(h.call("set_pin", {{"req", req(DEFAULT_KEY, {{"pin", "12345678"}})}}), "null"));
    // set_pin answers null while the token still waits to be confirmed.
    EXPECT_EQ(token->pending_confirmation(), Confirmation::SetPin);
    // Pressing 0 on the token confirms the pending SetPin; only then does the PIN take effect.
    EXPECT_EQ(token->press_zero(), Confirmation::SetPin);
    EXPECT_TRUE(token->pin_enabled());
    EXPECT_EQ(token->pin(), "12345678");
    for (const auto& line : h.apdu_lines()) {
        // The PIN's bytes must not appear in hex in any command or reply line of the trace.
        EXPECT_EQ(line.find("3132333435363738"), std::string::npos) << line;
    }

    EXPECT_TRUE(
        answered_ok(h.call("remove_pin", {{"req", req(DEFAULT_KEY, {{"pin", "99"}})}}), "null"));
    // remove_pin also waits for a press of 0, which turns the PIN off.
    EXPECT_EQ(token->press_zero(), Confirmation::RemovePin);
    EXPECT_FALSE(token->pin_enabled());

    // A refused ENABLE PIN: SET PIN is never sent.
    token->clear_commands_received();
    token->inject_status("ENABLE PIN", 0x6985);
    const Reply refused = h.call("set_pin", {{"req", req(DEFAULT_KEY, {{"pin", "1234"}})}});
    ASSERT_FALSE(refused.ok());
    // rfind at position 0 checks that the message starts with this text, whatever follows it.
    EXPECT_EQ(refused.content().rfind("ENABLE PIN failed: token returned SW 6985", 0), 0u)
        << refused.content();
    // The commands stop at the refused D4, so no further PIN command was sent.
    EXPECT_EQ(received_ins(*token), (std::vector<std::uint8_t>{0x41, 0x4B, 0xCE, 0xD4}));
}

TEST_F(TokenCommands, PinChecksComeBeforeAnyReader) {
    auto token = place_token();
    Harness h;
    const std::string length = "invalid parameter: PIN must be 1 to 8 digits";
    const std::string digits = "invalid parameter: PIN may contain digits only";
    // Each case is refused before a reader is used, so the checks are given in order of
    // precedence.
    const std::vector<std::pair<Json, std::string>> cases{
        {req(), length},
        {req(DEFAULT_KEY, {{"pin", nullptr}}), length},
        {req(DEFAULT_KEY, {{"pin", ""}}), length},
        {req(DEFAULT_KEY, {{"pin", "123456789"}}), length},
        {req(DEFAULT_KEY, {{"pin", "\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x93"}}), length},
        {req(DEFAULT_KEY, {{"pin", "\xEF\xBC\x91\xEF\xBC\x92"}}), digits},
        {req(DEFAULT_KEY, {{"pin", "12a4"}}), digits},
        {req(DEFAULT_KEY, {{"pin", " 1234"}}), digits},
        {req(DEFAULT_KEY, {{"pin", "+1234"}}), digits},
        {req(ascii_key(""), {{"pin", "12x"}}), digits},
        {req(ascii_key(""), {{"pin", "1234"}}),
         "invalid parameter: customer key must not be empty"},
    };
    for (const auto& [request, text] : cases) {
        EXPECT_TRUE(failed_with(h.call("set_pin", {{"req", request}}), text)) << request.dump();
    }
    // No case reached the token.
    EXPECT_TRUE(token->commands_received().empty());
}

TEST_F(TokenCommands, ChangeKeyThenVerifyBothKeys) {
    auto token = place_token();
    Harness h;
    EXPECT_TRUE(answered_ok(
        h.call("change_key", {{"req", req(DEFAULT_KEY, {{"newKey", ascii_key("new key")}})}}),
        R"("6E6577206B6579")"));
    const std::string new_key = "new key";
    EXPECT_TRUE(token->customer_key_is(pavon7::Bytes(new_key.begin(), new_key.end())));

    EXPECT_TRUE(answered_ok(h.call("verify_key", {{"req", req(ascii_key("new key"))}}), "null"));
    // After the change, the old factory key is refused with 4 attempts left.
    EXPECT_TRUE(failed_with(h.call("verify_key", {{"req", req(DEFAULT_KEY)}}),
                            "authentication failed: wrong customer key, 4 attempt(s) left"));

    EXPECT_TRUE(answered_ok(
        h.call("change_key",
               {{"req", req(ascii_key("new key"),
                            {{"newKey", {{"mode", "hex"}, {"value", "0xde:ad-be ef"}}}})}}),
        R"("DEADBEEF")"));
    EXPECT_TRUE(token->customer_key_is(pavon7::Bytes{0xDE, 0xAD, 0xBE, 0xEF}));

    // Back to the factory key: its 16 bytes in hex.
    const auto factory = pavon7::FACTORY_CUSTOMER_KEY;
    std::string factory_hex = "\"";  // appended, not concatenated: GCC 12 -O3 false -Wrestrict
    factory_hex += pavon7::to_hex(pavon7::Bytes(factory.begin(), factory.end()));
    factory_hex += '"';
    // Mode "default" as the new key restores the factory key, whose hex is the answer.
    EXPECT_TRUE(answered_ok(
        h.call("change_key",
               {{"req", req({{"mode", "hex"}, {"value", "DEADBEEF"}}, {{"newKey", DEFAULT_KEY}})}}),
        factory_hex));
    // verify_key with the default key succeeds again, so the token is back in its factory state.
    EXPECT_TRUE(answered_ok(h.call("verify_key", {{"req", req()}}), "null"));
}

TEST_F(TokenCommands, ChangeKeyChecks) {
    auto token = place_token();
    Harness h;
    EXPECT_TRUE(
        failed_with(h.call("change_key", {{"req", req()}}), "enter the new config password"));
    EXPECT_TRUE(failed_with(h.call("change_key", {{"req", req(ascii_key(""))}}),
                            "invalid parameter: customer key must not be empty"));
    EXPECT_TRUE(
        failed_with(h.call("change_key", {{"req", req(DEFAULT_KEY, {{"newKey", ascii_key("")}})}}),
                    "invalid parameter: customer key must not be empty"));
    // Three hex characters can't form whole bytes, so verify_key refuses them.
    EXPECT_TRUE(
        failed_with(h.call("verify_key", {{"req", req({{"mode", "hex"}, {"value", "ABC"}})}}),
                    "invalid parameter: customer key: hex string must have an even number "
                    "of characters"));
    // Every refusal came before the token was contacted.
    EXPECT_TRUE(token->commands_received().empty());
}

TEST_F(TokenCommands, SyncTimeSetsTheComputersClock) {
    auto token = place_token();
    // The token starts at 1000, far behind the computer, so only a set clock can pass the checks
    // below.
    token->set_clock(1000);
    Harness h;
    const Reply reply = h.call("sync_time", {{"req", req()}});
    ASSERT_TRUE(reply.ok()) << reply.content();
    const Json info = Json::parse(reply.content());
    const std::uint32_t now = Environment::system().unix_now();
    EXPECT_EQ(info["reader"], nfc_.slot());
    // Whole seconds are lost when the token is set, and a loaded machine adds to the lag.
    EXPECT_LE(info["driftSeconds"].get<std::int64_t>(), 0);
    EXPECT_GE(info["driftSeconds"].get<std::int64_t>(), -5);
    EXPECT_LE(now - info["utcTime"].get<std::uint32_t>(), 5u);
    EXPECT_LE(now - token->clock(), 5u);
}

TEST_F(TokenCommands, DisplayTimeout) {
    auto token = place_token();
    Harness h;
    EXPECT_TRUE(
        answered_ok(h.call("set_display_timeout", {{"req", req()}, {"seconds", 120}}), "null"));
    // 120 seconds is stored as 3.
    EXPECT_EQ(token->display_timeout(), 3);
    token->clear_commands_received();
    EXPECT_TRUE(
        failed_with(h.call("set_display_timeout", {{"req", req()}, {"seconds", 45}}),
                    "invalid parameter: display timeout must be 15, 30, 60 or 120 seconds"));
    EXPECT_TRUE(
        failed_with(h.call("set_display_timeout", {{"req", req(ascii_key(""))}, {"seconds", 45}}),
                    "invalid parameter: customer key must not be empty"));
    EXPECT_TRUE(token->commands_received().empty());
}

TEST_F(TokenCommands, FactoryResetWaitsForTheTokensConfirmation) {
    auto token = place_token();
    Harness h;
    // A title-only write to profile 2 marks the state that the reset must later clear.
    const Reply written = h.call(
        "program_profile",
        {{"req", {{"conn", conn()}, {"key", DEFAULT_KEY}, {"profile", 2}, {"title", "Gone"}}}});
    ASSERT_TRUE(written.ok()) << written.content();
    ASSERT_TRUE(answered_ok(h.call("set_trace", {{"enabled", true}}), "null"));
    EXPECT_TRUE(answered_ok(h.call("factory_reset", {{"conn", conn()}}), "null"));
    const auto lines = h.apdu_lines();
    // Four lines: the info command (INS 41) with its reply, then the reset command and its 9000.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], ">> 80410000020211");
    EXPECT_EQ(lines[2], ">> 80560000");
    EXPECT_EQ(lines[3], "<< 9000");
    // The reset answered, yet the title stays until the token confirms.
    EXPECT_EQ(token->profile(2).title, "Gone");
    // Pressing 0 confirms the factory reset, which then clears the profile's title.
    EXPECT_EQ(token->press_zero(), Confirmation::FactoryReset);
    EXPECT_TRUE(token->profile(2).title.empty());

    bed_.remove(nfc_);
    auto foreign = place_token("12345678");
    // An eight-digit serial without the prefix is refused after the info read alone.
    EXPECT_TRUE(failed_with(h.call("factory_reset", {{"conn", conn()}}),
                            "this device is not a Pavon7-i token (serial 12345678 does not start "
                            "with 82665861)"));
    EXPECT_EQ(received_ins(*foreign), std::vector<std::uint8_t>{0x41});
}

TEST_F(TokenCommands, TheTraceSwitchIsReadOnceWhenTheJobStarts) {
    Harness h;
    auto answer = std::make_shared<std::optional<Reply>>();
    h.layer.handle(Call{"read_token", Json{{"conn", conn(10)}}, {}, Responder([answer](Reply r) {
                            *answer = std::move(r);
                        })});
    // Gives the job time to start and begin waiting for a token before tracing changes.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // Switched on while the job waits for the token: this job stays untraced.
    ASSERT_TRUE(answered_ok(h.call("set_trace", {{"enabled", true}}), "null"));
    // The token arrives only after tracing is on, so the job sends its commands with tracing now
    // on.
    place_token();
    const auto deadline = std::chrono::steady_clock::now() + HANG_LIMIT;
    while (!*answer && std::chrono::steady_clock::now() < deadline) {
        h.shell.wait_for_wake(std::chrono::steady_clock::now() + std::chrono::milliseconds(200));
        h.layer.drain();
    }
    ASSERT_TRUE(*answer && (*answer)->ok());
    // The job read the trace switch when it started, while tracing was off, so it traced nothing.
    EXPECT_TRUE(h.apdu_lines().empty());
    ASSERT_TRUE(h.call("read_token", {{"conn", conn()}}).ok());
    // A job started after the switch is traced: one command and its reply.
    EXPECT_EQ(h.apdu_lines().size(), 2u);
}

TEST_F(TokenCommands, ReadersListsBothReadersInPcscOrder) {
    auto token = place_token();
    Harness h;
    const Reply reply = h.call("readers");
    ASSERT_TRUE(reply.ok()) << reply.content();
    const Json list = Json::parse(reply.content());
    std::vector<std::string> names;
    for (const auto& reader : list) names.push_back(reader["name"]);
    // Both contact slots come first, then both NFC slots, in the order the PC/SC daemon lists
    // them.
    EXPECT_EQ(names, (std::vector<std::string>{contact_.slot(0), contact_.slot(1), nfc_.slot(0),
                                               nfc_.slot(1)}));
    EXPECT_EQ(list[0]["cardPresent"], false);
    EXPECT_EQ(list[0]["atr"], nullptr);
    // The token sits in the first NFC slot, index 2 of the list.
    EXPECT_EQ(list[2]["cardPresent"], true);
    EXPECT_EQ(list[2]["contactless"], true);
    EXPECT_EQ(list[2]["atr"], pavon7::to_hex(token->atr()));
    // Laid on once by place_token, so one card event.
    EXPECT_EQ(list[2]["cardEvents"], 1);  // laid on once
    const std::string first =
        R"([{"name":")" + contact_.slot(0) +
        R"(","cardPresent":false,"contactless":false,"atr":null,"cardEvents":0},)";
    // The first entry's full text fixes the key order and shows null for a missing ATR.
    EXPECT_EQ(reply.content().substr(0, first.size()), first);
}

}  // namespace
}  // namespace pavon7_gui::testing
