#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pavon7/emu/emulated_token.hpp"
#include "pavon7/sim/virtual_card.hpp"

// A private pcscd with virtual readers, and simulated cards on them, for tests over the real
// PC/SC stack. The process must run under tests/pcsc/private-ns.sh (CTest does that through
// pavon7_add_pcsc_test), so the daemon never meets the system's.
namespace pavon7::testbed {

// One entry of the virtual reader driver. PC/SC lists it as two slots, "<name> 00 00" on
// `port` and "<name> 00 01" on `port + 1`.
struct VirtualReader {
    std::string name;
    std::uint16_t port = 0;

    std::string slot(int index = 0) const;
    std::uint16_t slot_port(int index = 0) const;
};

// A contact reader, listed first by PC/SC.
VirtualReader contact_reader();
// Contactless by its name, listed second.
VirtualReader nfc_reader();

// pcscd in the foreground with its own reader configuration; stopped by its PID.
class PcscDaemon {
  public:
    // Starts it and waits until every slot is listed.
    explicit PcscDaemon(std::vector<VirtualReader> readers);
    ~PcscDaemon();
    PcscDaemon(const PcscDaemon&) = delete;
    PcscDaemon& operator=(const PcscDaemon&) = delete;

    void stop() noexcept;
    bool running() const { return pid_ > 0; }
    std::string log() const;

  private:
    void start(const std::vector<VirtualReader>& readers);
    void remove_files() noexcept;

    std::filesystem::path dir_;
    int log_fd_ = -1;
    pid_t pid_ = -1;
};

// What a test over the stack may take before it counts as hung: far above what ASan and a
// machine at load 20 make of the few seconds the slowest one takes (CTest's own limit for these
// tests is above it, so the watchdog's message is what gets printed).
inline constexpr std::chrono::seconds HANG_LIMIT{240};

// Ends the process when a test overruns, so a blocked PC/SC call fails the test instead of
// hanging the suite.
class Watchdog {
  public:
    explicit Watchdog(std::chrono::seconds limit);
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

  private:
    struct State;
    std::shared_ptr<State> state_;
    std::thread thread_;
};

// A daemon with readers plus the cards laid on them.
class Testbed {
  public:
    explicit Testbed(std::vector<VirtualReader> readers = {contact_reader(), nfc_reader()});
    ~Testbed();

    // Lays a card on a slot and waits until PC/SC reports it present.
    sim::VirtualCard& insert(const VirtualReader& reader, std::shared_ptr<sim::CardModel> card,
                             int slot = 0);
    // Lays an emulated token (factory-fresh unless one set up beforehand is given) on a slot,
    // waits until PC/SC sees it and returns it for inspection. Set a token up before laying it
    // on when a program already waits for it, or the program may read it first.
    std::shared_ptr<emu::EmulatedToken> insert_token(
        const VirtualReader& reader, int slot = 0, std::shared_ptr<emu::EmulatedToken> token = {});
    // Lays a card on a slot without waiting (the reader may not see it yet).
    sim::VirtualCard& insert_later(const VirtualReader& reader,
                                   std::shared_ptr<sim::CardModel> card, int slot = 0);
    // Takes the card away and waits until PC/SC reports the slot empty.
    void remove(const VirtualReader& reader, int slot = 0);
    sim::VirtualCard& card(const VirtualReader& reader, int slot = 0);

    // Waits (bounded) until PC/SC reports the slot with or without a usable card.
    void wait_card_present(const std::string& slot_name, bool present);

    PcscDaemon& daemon() { return daemon_; }

  private:
    PcscDaemon daemon_;
    std::map<std::uint16_t, std::unique_ptr<sim::VirtualCard>> cards_;  // removed first
};

// A usable ATR offering T=1.
Bytes test_atr();

}  // namespace pavon7::testbed
