#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "pavon7/bytes.hpp"

namespace pavon7::sim {

// What sits on the reader: answers to reset and to commands.
class CardModel {
  public:
    virtual ~CardModel() = default;
    virtual Bytes atr() const = 0;
    virtual Bytes process(ByteView command) = 0;
    // Power on or warm reset: volatile state (authentication) is lost.
    virtual void power_reset() = 0;
};

// A card in one slot of the virtual reader driver: the driver listens on a TCP port and the
// card connects to it as a client. Messages both ways are a 2-byte big-endian length and the
// payload; a 1-byte message from the reader is a control code.
class VirtualCard {
  public:
    VirtualCard(std::shared_ptr<CardModel> model, std::uint16_t port,
                std::string host = "127.0.0.1");
    ~VirtualCard();
    VirtualCard(const VirtualCard&) = delete;
    VirtualCard& operator=(const VirtualCard&) = delete;

    // Lays the card on the reader: connects, retrying until the reader listens.
    void insert();
    // Takes the card away: closes the connection. Idempotent.
    void remove();
    bool inserted() const;
    // True once the reader has accepted the connection, false after the timeout.
    bool wait_connected(std::chrono::milliseconds timeout) const;

    // The card is taken away when the next command arrives, before it answers.
    void withdraw_at_next_command();
    // Power-ons and resets the reader has sent.
    std::uint64_t power_resets() const { return power_resets_.load(); }

    std::uint16_t port() const { return port_; }
    CardModel& model() { return *model_; }

  private:
    void run();
    bool connect_until_stopped();
    void serve();
    void close_socket();

    std::shared_ptr<CardModel> model_;
    std::uint16_t port_;
    std::string host_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::thread worker_;
    int socket_ = -1;
    bool stop_ = false;
    bool connected_ = false;
    bool withdraw_at_next_command_ = false;

    std::atomic<std::uint64_t> power_resets_{0};
};

// A plain card for tests that need no token: a fixed ATR and one canned answer per command.
class StaticCard final : public CardModel {
  public:
    explicit StaticCard(Bytes atr, Bytes answer = {0x90, 0x00})
        : atr_(std::move(atr)), answer_(std::move(answer)) {}
    Bytes atr() const override { return atr_; }
    Bytes process(ByteView) override { return answer_; }
    void power_reset() override {}

  private:
    Bytes atr_;
    Bytes answer_;
};

}  // namespace pavon7::sim
