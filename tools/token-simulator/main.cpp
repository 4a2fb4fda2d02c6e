// pavon7-token-sim: emulated tokens on the slots of the virtual reader driver, for
// developers and tests. Controlled by lines on standard input or on a control socket:
//   insert [N] | remove [N] | press0 [N] | state [N] | serial N TEXT | quit
// N picks the card (0 = the first --port, the default). Nothing is written to disk except
// the control socket, which is removed on exit.
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "pavon7/emu/emulated_token.hpp"
#include "pavon7/sim/emulated_token_card.hpp"
#include "pavon7/sim/virtual_card.hpp"

namespace {

using pavon7::Bytes;
using pavon7::emu::Confirmation;
using pavon7::emu::EmulatedToken;
using pavon7::sim::EmulatedTokenCard;
using pavon7::sim::VirtualCard;

// Pairs a token with the card that puts it on a reader; the card wraps this same shared token, so
// press0 and serial commands change the token the reader is talking to.
struct Slot {
    std::shared_ptr<EmulatedToken> token;
    std::unique_ptr<VirtualCard> card;
};

// Gives the lowercase name used in state JSON and press0 replies; None, and any value outside the
// listed cases, falls through to "none".
std::string_view confirmation_name(Confirmation c) {
    switch (c) {
        case Confirmation::SetPin:
            return "set_pin";
        case Confirmation::RemovePin:
            return "remove_pin";
        case Confirmation::FactoryReset:
            return "factory_reset";
        case Confirmation::None:
            break;
    }
    return "none";
}

// Token state for tests and developers. Secrets stay out: no PIN, seed or key.
nlohmann::json state_of(const Slot& slot) {
    // Each of the PROFILE_COUNT profiles reports only the length of its seed; algorithm code 2 is
    // shown as SHA256 and every other code as SHA1.
    const auto& t = *slot.token;
    nlohmann::json profiles = nlohmann::json::array();
    for (std::size_t i = 0; i < EmulatedToken::PROFILE_COUNT; ++i) {
        const auto p = t.profile(i);
        profiles.push_back({{"seed_length", p.seed.size()},
                            {"title", p.title},
                            {"algorithm", p.algorithm == 2 ? "SHA256" : "SHA1"},
                            {"digits", p.digits},
                            {"step", p.step_seconds}});
    }
    // Only "inserted" and "port" come from the VirtualCard, the rest from the token; the received
    // commands are reported as a count.
    return {{"inserted", slot.card->inserted()},
            {"port", slot.card->port()},
            {"serial", t.serial()},
            {"clock", t.clock()},
            {"display_timeout", t.display_timeout()},
            {"pin_enabled", t.pin_enabled()},
            {"attempts_left", t.attempts_left()},
            {"key_blocked", t.key_blocked()},
            {"authenticated", t.authenticated()},
            {"pending_confirmation", confirmation_name(t.pending_confirmation())},
            {"commands_received", t.commands_received().size()},
            {"profiles", profiles}};
}

// Both the standard-input thread and the control-socket thread call handle, so mutex_ keeps their
// commands from interleaving on a slot.
class Simulator {
  public:
    explicit Simulator(std::vector<Slot> slots) : slots_(std::move(slots)) {}

    // One control line in, one reply line out.
    std::string handle(const std::string& line) {
        // The first word is the command and the second is read as the index, which falls back to 0
        // when missing or not a number: "state" reads slot 0, "serial 1 ABC" sets slot 1 to ABC,
        // and "serial ABC" leaves the stream failed so the TEXT read below fails too.
        std::istringstream in(line);
        std::string command;
        std::size_t index = 0;
        in >> command;
        // A blank line gets an empty reply, which the standard-input loop does not print.
        if (command.empty()) return "";
        if (!(in >> index)) index = 0;
        // Handled before the index check and the lock: SIGTERM stays pending because every thread
        // blocks it, and the main thread's sigwait then runs the shutdown after this reply is
        // sent.
        if (command == "quit") {
            kill(getpid(), SIGTERM);
            return "ok";
        }
        // An index past the last slot is refused, e.g. "state 2" when only two --port values were
        // given.
        if (index >= slots_.size()) return "error: no card " + std::to_string(index);

        // The lock is held for the whole command, including the blocking insert and remove calls.
        std::lock_guard lock(mutex_);
        auto& slot = slots_[index];
        if (command == "insert") {
            slot.card->insert();
            return "ok";
        }
        if (command == "remove") {
            slot.card->remove();
            return "ok";
        }
        if (command == "press0") {
            return std::string("ok ") + std::string(confirmation_name(slot.token->press_zero()));
        }
        // dump() without an indent yields one line, keeping the one-reply-line rule.
        if (command == "state") return state_of(slot).dump();
        if (command == "serial") {
            // Lets a test swap a token for a foreign device without restarting the stack.
            std::string serial;
            if (!(in >> serial)) return "error: serial needs N and TEXT";
            slot.token->set_serial(serial);
            return "ok";
        }
        return "error: unknown command '" + command +
               "' (insert, remove, press0, state, serial, quit)";
    }

    // Takes the same lock as handle, so shutdown waits for a command still in progress.
    void remove_all() {
        std::lock_guard lock(mutex_);
        for (auto& slot : slots_) slot.card->remove();
    }

    // Only inserted cards are waited on, so with --empty this returns true at once; each card gets
    // its own 30-second timeout and the first failure returns false.
    bool wait_connected() {
        for (auto& slot : slots_) {
            if (slot.card->inserted() && !slot.card->wait_connected(std::chrono::seconds(30))) {
                return false;
            }
        }
        return true;
    }

  private:
    std::mutex mutex_;
    std::vector<Slot> slots_;
};

// Returns the listening descriptor, or -1 on failure; the path must be shorter than sun_path so
// the zero-filled address keeps a terminating NUL.
int serve_control_socket(Simulator& sim, const std::string& path) {
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (listener < 0 || path.size() >= sizeof address.sun_path) return -1;
    path.copy(address.sun_path, path.size());
    // Removes any existing file at the path, which would otherwise make bind fail.
    unlink(path.c_str());
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 4) != 0) {
        close(listener);
        return -1;
    }
    // Serves one client at a time: reads bytes up to a newline or end of stream, answers with one
    // line (a bare newline for an empty reply) and closes. sim is captured by reference; main
    // never returns normally, so it outlives this thread.
    std::thread([&sim, listener] {
        for (;;) {
            const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            std::string line;
            char c = 0;
            while (read(client, &c, 1) == 1 && c != '\n') line.push_back(c);
            const std::string reply = sim.handle(line) + "\n";
            // With SIGPIPE ignored, a client that has already gone makes write fail instead of
            // ending the process.
            [[maybe_unused]] const auto n = write(client, reply.data(), reply.size());
            close(client);
        }
    }).detach();
    return listener;
}

// Exit status is 2 when the socket, connect or write fails, 1 when the reply starts with "error",
// else 0. Words are joined by single spaces: {"serial","1","ABC"} sends "serial 1 ABC\n".
int send_control(const std::string& path, const std::vector<std::string>& words) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (fd < 0 || path.size() >= sizeof address.sun_path) return 2;
    path.copy(address.sun_path, path.size());
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::perror("pavon7-token-sim: control socket");
        return 2;
    }
    std::string line;
    for (const auto& w : words) line += (line.empty() ? "" : " ") + w;
    line += "\n";
    if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 2;
    std::string reply;
    char buffer[4096];
    // Reads until the simulator closes the connection, which it does after its single reply.
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
        reply.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    std::cout << reply << std::flush;
    return reply.starts_with("error") ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Emulated tokens on the virtual reader driver's slots, for tests and demos."};
    std::vector<std::uint16_t> ports{35963};
    std::string host = "127.0.0.1";
    std::string serial;
    std::string serial_hex;
    std::string control;
    std::vector<std::string> send;
    bool empty = false;
    app.add_option("--port", ports, "Slot port of the virtual reader, one card each")
        ->capture_default_str();
    app.add_option("--host", host, "Address of the virtual reader driver")->capture_default_str();
    app.add_option("--serial", serial, "Serial number of every card (text, may be foreign)");
    app.add_option("--serial-hex", serial_hex, "Serial number as hex bytes")->excludes("--serial");
    app.add_flag("--empty", empty, "Start with the cards off the readers");
    app.add_option("--control", control, "Also take control lines on this Unix socket");
    // Takes one to three words, e.g. --send serial 0 ABC.
    app.add_option("--send", send,
                   "Send one control line to a running simulator: --control SOCKET --send WORDS")
        ->expected(1, 3);
    CLI11_PARSE(app, argc, argv);

    // Client mode builds no tokens or cards; it only relays one line.
    if (!send.empty()) {
        if (control.empty()) {
            std::cerr << "pavon7-token-sim: --send needs --control SOCKET\n";
            return 2;
        }
        return send_control(control, send);
    }

    // Each two hex digits become one byte: "0A1b" gives 0x0A 0x1B. An odd length is refused first;
    // used != 2 catches a pair parsed only partly, such as "0g", and the catch covers a pair stoul
    // rejects outright, such as "zz".
    Bytes serial_bytes;
    if (!serial_hex.empty()) {
        if (serial_hex.size() % 2 != 0) {
            std::cerr << "pavon7-token-sim: --serial-hex needs whole bytes\n";
            return 2;
        }
        for (std::size_t i = 0; i < serial_hex.size(); i += 2) {
            std::size_t used = 0;
            unsigned long value = 0;
            try {
                value = std::stoul(serial_hex.substr(i, 2), &used, 16);
            } catch (const std::exception&) {
                used = 0;
            }
            if (used != 2) {
                std::cerr << "pavon7-token-sim: --serial-hex is not hex\n";
                return 2;
            }
            serial_bytes.push_back(static_cast<std::uint8_t>(value));
        }
    }

    // Signals are taken by sigwait below, in this thread only.
    sigset_t stop_signals;
    // The mask is set before any thread is started, so every later thread inherits it and these
    // signals reach only the sigwait below.
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    // Writes to a closed socket then return an error rather than ending the process.
    signal(SIGPIPE, SIG_IGN);

    std::vector<Slot> slots;
    for (const auto port : ports) {
        auto token = std::make_shared<EmulatedToken>();
        // --serial excludes --serial-hex, so at most one of these applies; every card gets the
        // same serial.
        if (!serial.empty()) token->set_serial(serial);
        if (!serial_bytes.empty()) token->set_serial_bytes(serial_bytes);
        auto card =
            std::make_unique<VirtualCard>(std::make_shared<EmulatedTokenCard>(token), port, host);
        // With --empty the cards stay off the readers until an insert command.
        if (!empty) card->insert();
        slots.push_back({std::move(token), std::move(card)});
    }
    Simulator sim(std::move(slots));

    int listener = -1;
    if (!control.empty()) {
        // The control socket is up before the connection wait, so commands can already arrive
        // while main waits.
        listener = serve_control_socket(sim, control);
        if (listener < 0) {
            std::perror("pavon7-token-sim: control socket");
            return 2;
        }
    }
    if (!sim.wait_connected()) {
        std::cerr << "pavon7-token-sim: the virtual reader never accepted the card\n";
        return 1;
    }
    // The ready line on standard error tells a caller that every inserted card has been accepted.
    std::cerr << "pavon7-token-sim: ready" << std::endl;

    std::thread([&sim] {
        for (std::string line; std::getline(std::cin, line);) {
            const auto reply = sim.handle(line);
            if (!reply.empty()) std::cout << reply << std::endl;
        }
    }).detach();  // standard input may end at once; the simulator runs until a signal

    int signal_number = 0;
    sigwait(&stop_signals, &signal_number);
    // Takes the cards off the readers before the socket file is removed and the process exits.
    sim.remove_all();
    if (listener >= 0) {
        close(listener);
        unlink(control.c_str());
    }
    // _exit skips the stdio flush, so buffered replies are flushed here first.
    std::cout << std::flush;
    _exit(0);  // the control threads may still sit in blocking reads
}
