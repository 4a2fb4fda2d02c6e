/*
 * Simulates a card that connects as a TCP client to a driver at host:port and answers its framed
 * messages. insert() starts a worker thread that connects, serves, then closes; remove() sets
 * stop_, shuts the socket down and joins. One mutex guards stop_, connected_, socket_ and the
 * withdraw flag, and changed_ wakes waiters when a connection is made or the card stops. Every
 * message is a two-byte big-endian length followed by the payload. One-byte payloads are power
 * control; longer ones go to the model and its reply is framed back.
 */
#include "pavon7/sim/virtual_card.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace pavon7::sim {
namespace {

constexpr std::uint8_t kPowerOff = 0x00;
constexpr std::uint8_t kPowerOn = 0x01;
constexpr std::uint8_t kReset = 0x02;
constexpr std::uint8_t kSendAtr = 0x04;

// Pause between failed connect attempts; the wait ends early once stop_ is set.
constexpr auto kConnectRetry = std::chrono::milliseconds(20);

void set_flag(int fd, int level, int option) {
    const int one = 1;
    setsockopt(fd, level, option, &one, sizeof one);
}

// The driver writes length and payload separately; without an immediate ACK each of its
// messages would wait for the delayed-ACK timer. The kernel clears quick-ACK mode on its own,
// so it is armed again before every receive.
bool recv_exact(int fd, std::uint8_t* out, std::size_t size) {
    // Loops because recv may return fewer bytes than asked; end of stream (0) or an error returns
    // false, which ends serve.
    while (size > 0) {
        set_flag(fd, IPPROTO_TCP, TCP_QUICKACK);
        const ssize_t n = recv(fd, out, size, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        out += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool send_frame(int fd, ByteView payload) {
    Bytes frame;
    frame.reserve(payload.size() + 2);
    // Length goes high byte first, e.g. a 258-byte payload gets the prefix 0x01 0x02.
    frame.push_back(static_cast<std::uint8_t>(payload.size() >> 8));
    frame.push_back(static_cast<std::uint8_t>(payload.size() & 0xFF));
    frame.insert(frame.end(), payload.begin(), payload.end());
    std::size_t sent = 0;
    while (sent < frame.size()) {
        // Loops over partial writes; MSG_NOSIGNAL turns a closed peer into an error return instead
        // of SIGPIPE.
        const ssize_t n = send(fd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

VirtualCard::VirtualCard(std::shared_ptr<CardModel> model, std::uint16_t port, std::string host)
    : model_(std::move(model)), port_(port), host_(std::move(host)) {}

VirtualCard::~VirtualCard() {
    remove();
}

void VirtualCard::insert() {
    std::unique_lock lock(mutex_);
    // A running card is left alone; joinable with stop_ set means the worker has ended or is
    // ending.
    if (worker_.joinable() && !stop_) return;
    if (worker_.joinable()) {  // a card that withdrew itself: collect its thread first
        // The lock is released for the join because the worker's close_socket needs the mutex to
        // finish.
        lock.unlock();
        worker_.join();
        lock.lock();
    }
    stop_ = false;
    connected_ = false;
    withdraw_at_next_command_ = false;
    worker_ = std::thread(&VirtualCard::run, this);
}

void VirtualCard::remove() {
    {
        std::lock_guard lock(mutex_);
        if (!worker_.joinable()) return;
        stop_ = true;
        // Shutdown wakes a recv blocked in serve; while still connecting socket_ is -1, so the
        // notify below wakes the retry wait instead.
        if (socket_ >= 0) shutdown(socket_, SHUT_RDWR);
    }
    changed_.notify_all();
    worker_.join();
}

bool VirtualCard::inserted() const {
    std::lock_guard lock(mutex_);
    return worker_.joinable() && !stop_;
}

bool VirtualCard::wait_connected(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // Returns false on timeout; close_socket clears connected_ again.
    return changed_.wait_for(lock, timeout, [this] { return connected_; });
}

void VirtualCard::withdraw_at_next_command() {
    std::lock_guard lock(mutex_);
    withdraw_at_next_command_ = true;
}

void VirtualCard::run() {
    if (connect_until_stopped()) serve();
    close_socket();
}

bool VirtualCard::connect_until_stopped() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port_);
    // host must be an IPv4 literal, otherwise the worker ends at once and close_socket marks the
    // card stopped.
    if (inet_pton(AF_INET, host_.c_str(), &address.sin_addr) != 1) return false;

    std::unique_lock lock(mutex_);
    while (!stop_) {
        // connect runs unlocked so remove and inserted are not blocked while it waits.
        lock.unlock();
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool ok = fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&address),
                                           sizeof address) == 0;
        lock.lock();
        // A connection completed after remove asked to stop is closed rather than kept.
        if (ok && !stop_) {
            set_flag(fd, IPPROTO_TCP, TCP_NODELAY);
            socket_ = fd;
            connected_ = true;
            changed_.notify_all();
            return true;
        }
        if (fd >= 0) close(fd);
        changed_.wait_for(lock, kConnectRetry, [this] { return stop_; });
    }
    return false;
}

void VirtualCard::serve() {
    const int fd = socket_;  // only this thread closes it
    for (;;) {
        std::uint8_t length[2];
        if (!recv_exact(fd, length, sizeof length)) return;
        Bytes message(static_cast<std::size_t>(length[0] << 8 | length[1]));
        if (!recv_exact(fd, message.data(), message.size())) return;

        // Power-off and unknown one-byte codes are ignored without a reply.
        if (message.size() == 1) {
            switch (message[0]) {
                case kPowerOn:
                case kReset:
                    model_->power_reset();
                    ++power_resets_;
                    break;
                case kSendAtr:
                    if (!send_frame(fd, model_->atr())) return;
                    break;
                case kPowerOff:
                default:
                    break;
            }
            continue;
        }
        // A zero-length message reads nothing and is skipped.
        if (message.empty()) continue;

        {
            std::lock_guard lock(mutex_);
            // exchange clears the flag, so only one command is dropped; returning without a reply
            // closes the connection as if the card were pulled out.
            if (std::exchange(withdraw_at_next_command_, false)) return;
        }
        if (!send_frame(fd, model_->process(message))) return;
    }
}

void VirtualCard::close_socket() {
    std::lock_guard lock(mutex_);
    if (socket_ >= 0) close(socket_);
    socket_ = -1;
    connected_ = false;
    // Setting stop_ lets inserted() report false and lets insert() join this finished thread.
    stop_ = true;
    changed_.notify_all();
}

}  // namespace pavon7::sim
