/*
 * Test doubles for the transport. Text and hex helpers build byte inputs, wire renders a command
 * in its sent form, and ScriptedChannel replays a queue of replies inside a CardConnection made by
 * scripted_connection. Tests keep a shared ChannelLog so that, after the connection owns the
 * channel, they can still inspect every command sent and whether the channel was destroyed.
 */
#pragma once

// Test helpers: hex literals and a card channel that answers from a script.

#include <deque>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "pavon7/transport.hpp"

namespace pavon7::testing {

inline ByteView text_bytes(std::string_view text) {
    // The view aliases the string's characters without copying, so the text must outlive every use
    // of the view.
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The bytes a command goes out as: header, then Lc and data when there is data.
inline Bytes wire(const ApduCommand& command) {
    Bytes out(command.header.begin(), command.header.end());
    if (!command.data.empty()) {
        // A single length byte, as in a short command, and no Le byte is appended.
        out.push_back(static_cast<std::uint8_t>(command.data.size()));
        out.insert(out.end(), command.data.begin(), command.data.end());
    }
    return out;
}

// "80 41 0A" -> bytes; blanks are ignored.
inline Bytes hex(std::string_view text) {
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        throw std::invalid_argument("bad hex in test");
    };
    Bytes out;
    int high = -1;
    for (char c : text) {
        // Blanks may also fall between the two nibbles of one byte. Any other character, including
        // other whitespace, throws, and an empty text gives no bytes.
        if (c == ' ') continue;
        if (high < 0) {
            high = nibble(c);
        } else {
            out.push_back(static_cast<std::uint8_t>((high << 4) | nibble(c)));
            high = -1;
        }
    }
    if (high >= 0) throw std::invalid_argument("odd hex in test");
    return out;
}

struct ChannelLog {
    std::vector<Bytes> sent;
    bool destroyed = false;
};

// Answers each exchange with the next scripted reply, then with `fallback` forever.
class ScriptedChannel final : public CardChannel {
  public:
    ScriptedChannel(std::shared_ptr<ChannelLog> log, std::deque<Result<Bytes>> replies,
                    std::optional<Result<Bytes>> fallback = std::nullopt)
        : log_(std::move(log)), replies_(std::move(replies)), fallback_(std::move(fallback)) {}
    ~ScriptedChannel() override { log_->destroyed = true; }

    Result<Bytes> exchange(ByteView command) override {
        // The command is recorded before a reply is chosen, so even the call that throws appears
        // in the log.
        log_->sent.emplace_back(command.begin(), command.end());
        if (replies_.empty()) {
            // The fallback is returned as a copy each time, so it never runs out.
            if (fallback_) return *fallback_;
            throw std::logic_error("scripted channel: no reply left");
        }
        auto reply = std::move(replies_.front());
        replies_.pop_front();
        return reply;
    }

  private:
    std::shared_ptr<ChannelLog> log_;
    std::deque<Result<Bytes>> replies_;
    std::optional<Result<Bytes>> fallback_;
};

inline std::unique_ptr<CardConnection> scripted_connection(
    std::shared_ptr<ChannelLog> log, std::deque<Result<Bytes>> replies,
    std::optional<Result<Bytes>> fallback = std::nullopt) {
    return std::make_unique<CardConnection>(
        "Scripted Reader", Bytes{0x3B, 0x00},
        std::make_unique<ScriptedChannel>(std::move(log), std::move(replies), std::move(fallback)));
}

}  // namespace pavon7::testing
