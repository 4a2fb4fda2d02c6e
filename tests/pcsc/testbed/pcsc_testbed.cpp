/*
 * Runs a private pcscd for the PC/SC tests and lays simulated cards on its virtual reader slots.
 * PcscDaemon writes a reader configuration and one driver copy per reader into a temporary
 * directory. It forks pcscd in the foreground with output going to a log, polls until every slot
 * is listed, then deletes the directory; stop ends pcscd by signal. Testbed owns the daemon and
 * one VirtualCard per slot port, and its insert and remove poll list_readers until PC/SC shows the
 * change. Watchdog ends the whole process if a test outlives its limit.
 */
#include "pavon7/testbed/pcsc_testbed.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "pavon7/readers.hpp"
#include "pavon7/sim/emulated_token_card.hpp"

namespace pavon7::testbed {
namespace {

using Clock = std::chrono::steady_clock;
// Hang limits: pcscd starts and sees a card come or go in well under a second when idle.
constexpr auto kStartLimit = std::chrono::seconds(60);
constexpr auto kStateLimit = std::chrono::seconds(60);
// The pause between reader listings in both polling loops below.
constexpr auto kPoll = std::chrono::milliseconds(20);

// The listed names, or nothing while the service is not up yet.
std::optional<std::vector<std::string>> listed_readers() {
    // A failure to reach the service or to list counts as not up yet, so the start loop keeps
    // polling instead of failing.
    auto context = establish_context();
    if (!context) return std::nullopt;
    auto names = list_reader_names(**context);
    if (!names) return std::nullopt;
    return std::move(*names);
}

}  // namespace

std::string VirtualReader::slot(int index) const {
    // Index 1 gives "<name> 00 01". This one-digit form holds only for indexes 0 to 9.
    return name + " 00 0" + std::to_string(index);
}

std::uint16_t VirtualReader::slot_port(int index) const {
    // A reader's slots take consecutive ports, so two readers' ports must differ by at least 2 to
    // keep their slots apart. cards_ is keyed by this port.
    return static_cast<std::uint16_t>(port + index);
}

VirtualReader nfc_reader() {
    return {.name = "Pavon7 NFC Sim", .port = 35963};
}
VirtualReader contact_reader() {
    return {.name = "Desk Contact Sim", .port = 35973};
}

Bytes test_atr() {
    return {0x3B, 0x88, 0x80, 0x01, 0x50, 0x41, 0x56, 0x4F, 0x4E, 0x37, 0x2D, 0x49, 0x38};
}

PcscDaemon::PcscDaemon(std::vector<VirtualReader> readers) {
    // A constructor that throws never runs its destructor. Calling stop here kills a forked pcscd
    // and removes the directory and log left by a partial start.
    try {
        start(readers);
    } catch (...) {
        stop();
        throw;
    }
}

void PcscDaemon::start(const std::vector<VirtualReader>& readers) {
    const char* marker = std::getenv("PAVON7_PCSC_PRIVATE_NS");
    // Refuses to run unless the private-namespace script has set the marker to "1", so pcscd is
    // started only under that script.
    if (marker == nullptr || std::string_view(marker) != "1") {
        throw std::runtime_error(
            "PC/SC tests start their own pcscd and must run under tests/pcsc/private-ns.sh");
    }

    std::string pattern = (std::filesystem::temp_directory_path() / "pavon7-pcscd-XXXXXX");
    // mkdtemp replaces the XXXXXX in place, which is why pattern is a mutable string.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;

    // One copy of the driver per entry: entries sharing a driver file share its socket table.
    const auto config = dir_ / "reader.conf";
    {
        std::ofstream out(config);
        for (std::size_t i = 0; i < readers.size(); ++i) {
            const auto driver = dir_ / ("vpcd-" + std::to_string(i) + ".so");
            std::filesystem::copy_file(PAVON7_VPCD_DRIVER, driver);
            // Each entry names the reader, uses its port as both the device suffix and the
            // channel, and points at the reader's own driver copy.
            out << "FRIENDLYNAME \"" << readers[i].name << "\"\n"
                << "DEVICENAME /dev/null:" << readers[i].port << "\n"
                << "LIBPATH " << driver.string() << "\n"
                << "CHANNELID " << readers[i].port << "\n\n";
        }
    }
    // The log stays reachable through this descriptor after the directory is gone.
    log_fd_ = open((dir_ / "pcscd.log").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (log_fd_ < 0) throw std::runtime_error("cannot create the pcscd log");

    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // Dies with the test process, whatever way that goes.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before prctl took effect, the death signal would not come, so the
        // child exits instead of starting pcscd.
        if (getppid() != parent) _exit(1);
        // The log descriptor has O_CLOEXEC, but its dup2 copies as stdout and stderr do not, so
        // pcscd keeps writing into the log after exec.
        dup2(log_fd_, STDOUT_FILENO);
        dup2(log_fd_, STDERR_FILENO);
        execl(PAVON7_PCSCD, "pcscd", "--foreground", "--info", "--config", config.c_str(),
              static_cast<char*>(nullptr));
        // Reached only when exec fails. _exit skips the atexit handlers and stream flushes the
        // child inherited through fork.
        _exit(127);
    }
    pid_ = pid;

    // Both slots of every reader must appear before start returns.
    std::vector<std::string> expected;
    for (const auto& reader : readers) {
        expected.push_back(reader.slot(0));
        expected.push_back(reader.slot(1));
    }
    const auto deadline = Clock::now() + kStartLimit;
    for (;;) {
        int status = 0;
        // If pcscd exits during startup, the error includes its log. pid_ is cleared because the
        // child is already reaped, so stop will not signal that PID.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            throw std::runtime_error("pcscd ended at start:\n" + log());
        }
        const auto names = listed_readers();
        if (names && std::ranges::all_of(expected, [&](const std::string& slot) {
                return std::ranges::find(*names, slot) != names->end();
            })) {
            // pcscd has read its configuration and loaded the drivers: nothing is left behind
            // even if this process dies without cleaning up.
            remove_files();
            return;
        }
        if (Clock::now() > deadline) {
            throw std::runtime_error("pcscd did not list its readers:\n" + log());
        }
        std::this_thread::sleep_for(kPoll);
    }
}

PcscDaemon::~PcscDaemon() {
    stop();
}

void PcscDaemon::stop() noexcept {
    if (pid_ > 0) {
        // Sends SIGTERM first and polls every 5 ms for up to 5 s. If pcscd is still running,
        // SIGKILL and a blocking wait reap it.
        kill(pid_, SIGTERM);
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        int status = 0;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (Clock::now() > deadline) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // With pid_ cleared, a second stop, such as the destructor's after a test has stopped the
        // daemon, skips the signals.
        pid_ = -1;
    }
    // Does nothing if start already removed the directory, because remove_files clears dir_.
    remove_files();
    if (log_fd_ >= 0) close(log_fd_);
    log_fd_ = -1;
}

void PcscDaemon::remove_files() noexcept {
    if (dir_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
    dir_.clear();
}

std::string PcscDaemon::log() const {
    std::string text;
    if (log_fd_ < 0) return text;
    char buffer[4096];
    off_t offset = 0;
    // pread reads from offset 0 without moving the descriptor's position, so log can be called
    // repeatedly while pcscd appends. The loop stops at end of file or on error.
    for (ssize_t n; (n = pread(log_fd_, buffer, sizeof buffer, offset)) > 0; offset += n) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

struct Watchdog::State {
    std::mutex mutex;
    std::condition_variable done_changed;
    bool done = false;
};

Watchdog::Watchdog(std::chrono::seconds limit) : state_(std::make_shared<State>()) {
    // The thread holds State through its own shared_ptr and waits up to limit for done. If done is
    // still false at the timeout, it prints the limit and calls _Exit(124), which ends the process
    // without running destructors.
    thread_ = std::thread([state = state_, limit] {
        std::unique_lock lock(state->mutex);
        if (state->done_changed.wait_for(lock, limit, [&] { return state->done; })) return;
        std::fprintf(stderr, "watchdog: the test ran longer than %lld s\n",
                     static_cast<long long>(limit.count()));
        std::fflush(stderr);
        std::_Exit(124);
    });
}

Watchdog::~Watchdog() {
    {
        std::lock_guard lock(state_->mutex);
        // done is set under the mutex, so the waiting thread cannot miss it between checking the
        // predicate and sleeping. join then waits for that thread to return.
        state_->done = true;
    }
    state_->done_changed.notify_all();
    thread_.join();
}

Testbed::Testbed(std::vector<VirtualReader> readers) : daemon_(std::move(readers)) {}

Testbed::~Testbed() {
    // Takes every card away while daemon_, destroyed after this body runs, is still running.
    cards_.clear();
}

sim::VirtualCard& Testbed::insert_later(const VirtualReader& reader,
                                        std::shared_ptr<sim::CardModel> card, int slot) {
    // Any card already on this slot's port is taken away before the new one replaces it in the
    // map.
    auto& entry = cards_[reader.slot_port(slot)];
    if (entry) entry->remove();
    entry = std::make_unique<sim::VirtualCard>(std::move(card), reader.slot_port(slot));
    entry->insert();
    return *entry;
}

sim::VirtualCard& Testbed::insert(const VirtualReader& reader, std::shared_ptr<sim::CardModel> card,
                                  int slot) {
    auto& inserted = insert_later(reader, std::move(card), slot);
    wait_card_present(reader.slot(slot), true);
    return inserted;
}

std::shared_ptr<emu::EmulatedToken> Testbed::insert_token(
    const VirtualReader& reader, int slot, std::shared_ptr<emu::EmulatedToken> token) {
    if (!token) token = std::make_shared<emu::EmulatedToken>();
    insert(reader, std::make_shared<sim::EmulatedTokenCard>(token), slot);
    return token;
}

void Testbed::remove(const VirtualReader& reader, int slot) {
    // card throws logic_error if nothing was ever laid on that slot. The entry stays in cards_
    // after the removal.
    card(reader, slot).remove();
    wait_card_present(reader.slot(slot), false);
}

sim::VirtualCard& Testbed::card(const VirtualReader& reader, int slot) {
    const auto it = cards_.find(reader.slot_port(slot));
    if (it == cards_.end()) throw std::logic_error("no card on " + reader.slot(slot));
    return *it->second;
}

void Testbed::wait_card_present(const std::string& slot_name, bool present) {
    const auto deadline = Clock::now() + kStateLimit;
    for (;;) {
        if (auto readers = list_readers()) {
            // A failed listing, or a slot not yet listed, keeps the loop polling until the 60 s
            // limit, which then throws with the slot name.
            const auto it = std::ranges::find(*readers, slot_name, &ReaderInfo::name);
            if (it != readers->end() && it->card_present == present) return;
        }
        if (Clock::now() > deadline) {
            throw std::runtime_error("PC/SC never reported " + slot_name +
                                     (present ? " with a card" : " empty"));
        }
        std::this_thread::sleep_for(kPoll);
    }
}

}  // namespace pavon7::testbed
