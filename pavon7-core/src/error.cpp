/*
 * Turns token and smart-card failures into readable text. Card status words are looked up in a
 * fixed table, with a pattern rule for remaining-attempt counts. Raw PC/SC return codes are first
 * narrowed to the ranges the tables cover, then either sorted into dedicated TokenError variants
 * or wrapped as a Pcsc error that carries a description from a second table. TokenError::display
 * dispatches on the held variant through an overload set of lambdas, and CommandFailed reuses
 * StatusWord::display, so a failed command shows its label, the hex word and its meaning.
 */
#include "pavon7/error.hpp"

#include <fmt/format.h>

#include <array>
#include <utility>

namespace pavon7 {
namespace {

struct SwMeaning {
    std::uint16_t sw;
    std::string_view text;
};

// Exact matches only, searched linearly by StatusWord::meaning; a word missing here falls to the
// attempt-counter rule or to "unexpected status".
constexpr std::array<SwMeaning, 12> kSwMeanings{{
    {0x6700, "wrong length"},
    {0x6982, "security status not satisfied (authentication required?)"},
    {0x6983, "authentication method blocked (customer key locked)"},
    {0x6985, "conditions of use not satisfied"},
    {0x6988, "incorrect secure messaging data object (bad MAC?)"},
    {0x6A80, "incorrect data field"},
    {0x6A82, "file or application not found"},
    {0x6A86, "incorrect P1/P2"},
    {0x6D00, "instruction not supported"},
    {0x6E00, "class not supported"},
    {0x6F00, "unknown error"},
    {0x9000, "success"},
}};

// The code whose description reads "An internal error has been detected, but the source is
// unknown"; normalise_pcsc replaces every raw code outside the known ranges with it.
constexpr std::uint32_t kUnknownError = 0x80100014;

struct PcscDescription {
    std::uint32_t code;
    std::string_view text;
};

// Descriptions of the smart-card return codes that reach the user as a Pcsc error.
constexpr PcscDescription kPcscDescriptions[] = {
    {0x80100001, "An internal consistency check failed"},
    {0x80100002, "The action was cancelled by an SCardCancel request"},
    {0x80100003, "The supplied handle was invalid"},
    {0x80100004, "One or more of the supplied parameters could not be properly interpreted"},
    {0x80100005, "Registry startup information is missing or invalid"},
    {0x80100006, "Not enough memory available to complete this command"},
    {0x80100007, "An internal consistency timer has expired"},
    {0x80100008, "The data buffer to receive returned data is too small for the returned data"},
    {0x8010000A, "The user-specified timeout value has expired"},
    {0x8010000B, "The smart card cannot be accessed because of other connections outstanding"},
    {0x8010000D, "The specified smart card name is not recognized"},
    {0x8010000E, "The system could not dispose of the media in the requested manner"},
    {0x8010000F,
     "The requested protocols are incompatible with the protocol currently in use with the "
     "smart card"},
    {0x80100010, "The reader or smart card is not ready to accept commands"},
    {0x80100011, "One or more of the supplied parameters values could not be properly interpreted"},
    {0x80100012, "The action was cancelled by the system, presumably to log off or shut down"},
    {0x80100013, "An internal communications error has been detected"},
    {0x80100014, "An internal error has been detected, but the source is unknown"},
    {0x80100015, "An ATR obtained from the registry is not a valid ATR string"},
    {0x80100016, "An attempt was made to end a non-existent transaction"},
    {0x80100017, "The specified reader is not currently available for use"},
    {0x80100018, "The operation has been aborted to allow the server application to exit"},
    {0x80100019, "The PCI Receive buffer was too small"},
    {0x8010001A, "The reader driver does not meet minimal requirements for support"},
    {0x8010001B, "The reader driver did not produce a unique reader name"},
    {0x8010001C, "The smart card does not meet minimal requirements for support"},
    {0x8010001F, "An unexpected card error has occurred"},
    {0x80100020, "No primary provider can be found for the smart card"},
    {0x80100021, "The requested order of object creation is not supported"},
    {0x80100022, "This smart card does not support the requested feature"},
    {0x80100023, "The identified directory does not exist in the smart card"},
    {0x80100024, "The identified file does not exist in the smart card"},
    {0x80100025, "The supplied path does not represent a smart card directory"},
    {0x80100026, "The supplied path does not represent a smart card file"},
    {0x80100027, "Access is denied to this file"},
    {0x80100028, "The smart card does not have enough memory to store the information"},
    {0x80100029, "There was an error trying to set the smart card file object pointer"},
    {0x8010002A, "The supplied PIN is incorrect"},
    {0x8010002B, "An unrecognized error code was returned from a layered component"},
    {0x8010002C, "The requested certificate does not exist"},
    {0x8010002D, "The requested certificate could not be obtained"},
    {0x8010002F,
     "A communications error with the smart card has been detected. Retry the operation"},
    {0x80100030, "The requested key container does not exist on the smart card"},
    {0x80100031, "The smart card resource manager is too busy to complete this operation"},
    {0x80100065,
     "The reader cannot communicate with the card, due to ATR string configuration conflicts"},
    {0x8010006A, "Access was denied because of a security violation"},
    {0x8010006B, "The card cannot be accessed because the wrong PIN was presented"},
    {0x8010006C,
     "The card cannot be accessed because the maximum number of PIN entry attempts has been "
     "reached"},
    {0x8010006D, "The end of the smart card file has been reached"},
    {0x8010006E, "The user pressed \"Cancel\" on a Smart Card Selection Dialog"},
    {0x8010006F, "No PIN was presented to the smart card"},
    {0x80100070, "The requested item could not be found in the cache"},
    {0x80100071, "The requested cache item is too old and was deleted from the cache"},
    {0x80100072, "The new cache item exceeds the maximum per-item size defined for the cache"},
};

// Keeps a code only if it lies in one of the two ranges the tables cover, 0x80100001 to 0x80100031
// and 0x80100065 to 0x80100072. For example, 0x80100040 falls in the gap and 0x00000000 lies below
// both, so each becomes kUnknownError.
constexpr std::uint32_t normalise_pcsc(std::uint32_t code) {
    const bool known =
        (code >= 0x80100001 && code <= 0x80100031) || (code >= 0x80100065 && code <= 0x80100072);
    return known ? code : kUnknownError;
}

// Linear search of kPcscDescriptions, reached only with normalised codes from the default branch
// of map_pcsc_error.
std::string_view pcsc_description(std::uint32_t code) {
    for (const auto& d : kPcscDescriptions) {
        if (d.code == code) return d.text;
    }
    // Only codes that map to another variant lack a description.
    return "An internal error has been detected, but the source is unknown";
}

// Merges several lambdas into one visitor: each base contributes its operator(), and the
// using-declaration puts them all in one overload set, so std::visit picks the one that matches
// the held alternative.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};

}  // namespace

// Exact table lookup comes first, then the 63Cx family, where the low four bits carry the
// remaining tries: 0x63C2 masks to 0x63C0 and yields "verification failed, 2 attempt(s) left".
// Anything else, such as 0x6A84, is "unexpected status".
std::string StatusWord::meaning() const {
    for (const auto& m : kSwMeanings) {
        if (m.sw == value) return std::string(m.text);
    }
    if ((value & 0xFFF0) == 0x63C0) {
        return fmt::format("verification failed, {} attempt(s) left", value & 0x0F);
    }
    return "unexpected status";
}

// Four upper-case hex digits with zero padding, then the meaning: 0x9000 gives "SW 9000
// (success)".
std::string StatusWord::display() const {
    return fmt::format("SW {:04X} ({})", value, meaning());
}

// std::visit needs a lambda for every alternative value_ can hold and one return type across all
// of them. That is why literal messages are wrapped in std::string rather than returned bare.
// Adding a variant without a lambda here stops the build.
std::string TokenError::display() const {
    return std::visit(
        Overloaded{
            [](const error::InvalidParameter& e) { return "invalid parameter: " + e.reason; },
            [](const error::Pcsc& e) { return e.text; },
            [](const error::NoReader&) { return std::string("no PC/SC reader found"); },
            [](const error::ReaderNotFound& e) {
                return fmt::format("reader '{}' not found", e.requested);
            },
            [](const error::NoToken&) {
                return std::string(
                    "no token on the reader: long-press the power key to put the token in "
                    "programming mode, then place it on the reader");
            },
            [](const error::WrongModel& e) {
                return fmt::format(
                    "this device is not a Pavon7-i token (serial {} does not start with "
                    "82665861)",
                    e.serial);
            },
            [](const error::TokenRemoved&) {
                return std::string("the token was removed from the reader");
            },
            [](const error::NoPcscService&) {
                return std::string("the PC/SC service is not running");
            },
            [](const error::MalformedResponse& e) {
                return "malformed response from token: " + e.detail;
            },
            [](const error::WrongKey& e) {
                return fmt::format("authentication failed: wrong customer key, {} attempt(s) left",
                                   static_cast<unsigned>(e.attempts_left));
            },
            [](const error::KeyBlocked&) {
                return std::string(
                    "authentication failed: attempt limit reached, the token must be factory "
                    "reset");
            },
            [](const error::NotAuthenticated&) {
                return std::string("not authenticated: call authenticate() first");
            },
            [](const error::CommandFailed& e) {
                // Nests the status word's own display: a label "select" with SW 6A82 reads "select
                // failed: token returned SW 6A82 (file or application not found)".
                return fmt::format("{} failed: token returned {}", e.label, e.sw.display());
            },
        },
        value_);
}

// Wraps the reason in the InvalidParameter alternative; display later prefixes it with "invalid
// parameter: ".
TokenError invalid_parameter(std::string reason) {
    return error::InvalidParameter{std::move(reason)};
}

// Normalises first, so every unknown code reaches the default branch with the generic description.
// The listed codes become dedicated variants that callers can tell apart; all others become Pcsc,
// with "PC/SC error: " before the table text. For example, raw 0x80100017 gives "PC/SC error: The
// specified reader is not currently available for use", and raw 0x80100050 gives the same prefix
// followed by the unknown-source text.
TokenError map_pcsc_error(std::uint32_t raw) {
    const std::uint32_t code = normalise_pcsc(raw);
    switch (code) {
        case 0x80100009:  // SCARD_E_UNKNOWN_READER
        case 0x8010002E:  // SCARD_E_NO_READERS_AVAILABLE
            return error::NoReader{};
        case 0x8010000C:  // SCARD_E_NO_SMARTCARD
        case 0x80100066:  // SCARD_W_UNRESPONSIVE_CARD
        case 0x80100067:  // SCARD_W_UNPOWERED_CARD
            return error::NoToken{};
        case 0x8010001D:  // SCARD_E_NO_SERVICE
        case 0x8010001E:  // SCARD_E_SERVICE_STOPPED
            return error::NoPcscService{};
        case 0x80100068:  // SCARD_W_RESET_CARD
        case 0x80100069:  // SCARD_W_REMOVED_CARD
            return error::TokenRemoved{};
        default:
            return error::Pcsc{"PC/SC error: " + std::string(pcsc_description(code))};
    }
}

}  // namespace pavon7
