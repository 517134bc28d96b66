// A network printer for the tests: a TCP listener on 127.0.0.1 that keeps each connection's bytes
// apart, and can stop reading, reset the connection after a number of bytes, or refuse
// connections altogether.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace test_common {

class TcpPrinter {
public:
    enum class Mode {
        read_all,      // every connection is read to its end
        stop_reading,  // each connection is read up to `after_bytes`, then left open unread
        reset,         // each connection is reset (RST) once `after_bytes` have come
        refuse,        // the port is bound but not listening: connecting is refused
        // each connection is greeted with a status line, as AppSocket printers may, then left
        // unread until `after_bytes` have come (or the writer hung up), then read to its end
        talk_then_read,
        // each connection is left unread until `after_bytes` have come, then 10 bytes are read
        // and the printer goes away with the rest unread (so the connection is reset)
        take_ten_then_leave,
    };

    // after_bytes counts each connection's bytes on their own.
    explicit TcpPrinter(Mode mode = Mode::read_all, std::size_t after_bytes = 0)
        : mode_(mode), after_bytes_(after_bytes) {
        wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake_ < 0) fail("eventfd");
        port_ = bind_port(0);
        if (mode != Mode::refuse) start_listening();
        thread_ = std::thread([this] { run(); });
    }

    ~TcpPrinter() {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        wake();
        thread_.join();
        for (Connection& c : connections_) close_fd(c.fd);
        close_fd(bound_);
        close_fd(wake_);
    }

    TcpPrinter(const TcpPrinter&) = delete;
    TcpPrinter& operator=(const TcpPrinter&) = delete;

    // Takes effect at once, for the open connections too: a stopped connection that is switched
    // to read_all is read on. Switching to refuse leaves open connections to be read to their end.
    // Returns once the listener is as the mode wants it.
    void set_mode(Mode mode, std::size_t after_bytes = 0) {
        std::unique_lock lock(mutex_);
        mode_ = mode;
        after_bytes_ = after_bytes;
        const std::uint64_t wanted = ++generation_;
        lock.unlock();
        wake();
        lock.lock();
        // Bounded: the thread does nothing that blocks.
        changed_.wait_for(lock, std::chrono::seconds(10),
                          [&] { return applied_ >= wanted || !error_.empty(); });
        if (!error_.empty()) throw std::runtime_error(error_);
    }

    int port() const { return port_; }
    std::string uri() const { return "socket://127.0.0.1:" + std::to_string(port_); }

    std::size_t connections() const {
        std::lock_guard lock(mutex_);
        return connections_.size();
    }
    // Connection i's bytes so far, in the order the connections were accepted.
    std::string received(std::size_t i) const {
        std::lock_guard lock(mutex_);
        return i < connections_.size() ? connections_[i].bytes : std::string();
    }
    std::string all_received() const {
        std::lock_guard lock(mutex_);
        std::string all;
        for (const Connection& c : connections_) all += c.bytes;
        return all;
    }
    // Whether the writer closed connection i after sending (an orderly end, not a reset).
    bool closed_by_writer(std::size_t i) const {
        std::lock_guard lock(mutex_);
        return i < connections_.size() && connections_[i].end == End::writer_closed;
    }

    // Each waits at most timeout_ms; true once the condition holds.
    bool wait_for_bytes(std::size_t count, int timeout_ms = 10000) const {
        return wait([&] { return total_ >= count; }, timeout_ms);
    }
    bool wait_for_connections(std::size_t count, int timeout_ms = 10000) const {
        return wait([&] { return connections_.size() >= count; }, timeout_ms);
    }
    // Until `count` connections have been closed by their writer.
    bool wait_for_closed(std::size_t count, int timeout_ms = 10000) const {
        return wait(
            [&] {
                return static_cast<std::size_t>(std::count_if(
                           connections_.begin(), connections_.end(), [](const Connection& c) {
                               return c.end == End::writer_closed;
                           })) >= count;
            },
            timeout_ms);
    }

private:
    enum class End { open, writer_closed, writer_reset, printer_reset };
    struct Connection {
        int fd;
        std::string bytes;
        End end = End::open;
        bool held = false;  // talk_then_read: not read yet
    };

    // A held connection is let go once `after` bytes wait in it or its writer hung up.
    static bool let_go(const Connection& c, std::size_t after, short revents) {
        int waiting = 0;
        if (::ioctl(c.fd, FIONREAD, &waiting) == 0 && static_cast<std::size_t>(waiting) >= after)
            return true;
        return (revents & (POLLRDHUP | POLLERR | POLLHUP)) != 0;
    }

    [[noreturn]] static void fail(const char* what) {
        throw std::runtime_error(std::string("TcpPrinter: ") + what + ": " + std::strerror(errno));
    }
    static void close_fd(int& fd) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }

    // A socket bound to 127.0.0.1:port (0: any free port), not yet listening: connections to a
    // bound port that does not listen are refused, and nobody else can take the port meanwhile.
    int bind_port(int port) {
        bound_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (bound_ < 0) fail("socket");
        const int on = 1;
        ::setsockopt(bound_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        // A printer's small buffer, taken over by every connection: a printer that stops reading
        // then stops a writer after some hundred kilobytes, not after tens of megabytes.
        const int buffer = 64 * 1024;
        ::setsockopt(bound_, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        if (::bind(bound_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) fail("bind");
        socklen_t size = sizeof addr;
        if (::getsockname(bound_, reinterpret_cast<sockaddr*>(&addr), &size) != 0) {
            fail("getsockname");
        }
        return ntohs(addr.sin_port);
    }
    void start_listening() {
        if (::listen(bound_, 16) != 0) fail("listen");
        listening_ = true;
    }

    void wake() const {
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(wake_, &one, sizeof one);
    }

    template <typename Pred>
    bool wait(Pred pred, int timeout_ms) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), pred);
    }

    // Brings the listener and the open connections in line with the mode.
    void apply(Mode mode, std::size_t after) {
        if (mode == Mode::refuse && listening_) {
            // Connections still in the backlog are reset with the old socket.
            close_fd(bound_);
            listening_ = false;
            bind_port(port_);
        } else if (mode != Mode::refuse && !listening_) {
            start_listening();
        }
        if (mode != Mode::reset) return;
        for (Connection& c : connections_) {
            if (c.end == End::open && c.bytes.size() >= after) {
                const linger hard{1, 0};
                ::setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
                close_fd(c.fd);
                c.end = End::printer_reset;
            }
        }
    }

    void run() {
        try {
            loop();
        } catch (const std::exception& e) {
            std::lock_guard lock(mutex_);
            error_ = e.what();
            applied_ = generation_;
        }
        changed_.notify_all();
    }

    void loop() {
        std::vector<pollfd> fds;
        std::vector<std::size_t> which;  // fds[k + 2] belongs to connections_[which[k]]
        char buffer[65536];
        for (;;) {
            Mode mode;
            std::size_t after;
            {
                std::lock_guard lock(mutex_);
                if (quit_) return;
                mode = mode_;
                after = after_bytes_;
                apply(mode, after);
                applied_ = generation_;
            }
            changed_.notify_all();

            fds.assign({{wake_, POLLIN, 0}, {listening_ ? bound_ : -1, POLLIN, 0}});
            which.clear();
            bool holding = false;
            for (std::size_t i = 0; i < connections_.size(); ++i) {
                const Connection& c = connections_[i];
                if (c.end != End::open) continue;
                const bool reads =
                    !c.held && (mode != Mode::stop_reading || c.bytes.size() < after);
                // A connection left unread is still watched for the writer's reset.
                fds.push_back({c.fd,
                               static_cast<short>(reads    ? POLLIN
                                                  : c.held ? POLLRDHUP
                                                           : 0),
                               0});
                which.push_back(i);
                holding = holding || c.held;
            }
            // A held connection's queue is looked at again and again as it fills.
            if (::poll(fds.data(), fds.size(), holding ? 5 : -1) < 0) continue;

            if (fds[0].revents & POLLIN) {
                std::uint64_t count;
                [[maybe_unused]] ssize_t n = ::read(wake_, &count, sizeof count);
            }
            if (fds[1].revents & POLLIN) {
                const int fd = ::accept4(bound_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (fd >= 0) {
                    const bool talks = mode == Mode::talk_then_read;
                    const bool held = talks || mode == Mode::take_ten_then_leave;
                    if (talks) {
                        constexpr char status[] = "@PJL USTATUS DEVICE\r\nCODE=10001\r\n";
                        [[maybe_unused]] ssize_t n =
                            ::send(fd, status, sizeof status - 1, MSG_NOSIGNAL);
                    }
                    std::lock_guard lock(mutex_);
                    connections_.push_back({fd, {}, End::open, held});
                }
            }
            for (std::size_t k = 0; k < which.size(); ++k) {
                short revents = fds[k + 2].revents;
                Connection& c = connections_[which[k]];
                if (c.held) {
                    if (!let_go(c, after, revents)) continue;
                    c.held = false;
                    if (mode == Mode::take_ten_then_leave) {
                        char ten[10];
                        const ssize_t n = ::recv(c.fd, ten, sizeof ten, 0);
                        std::lock_guard lock(mutex_);
                        if (n > 0) c.bytes.append(ten, static_cast<std::size_t>(n));
                        close_fd(c.fd);
                        c.end = End::printer_reset;
                        continue;
                    }
                    revents = POLLIN;
                }
                if (revents == 0) continue;
                std::size_t room = sizeof buffer;
                if (mode != Mode::read_all && mode != Mode::refuse &&
                    mode != Mode::talk_then_read) {
                    room = std::min(room, after - std::min(after, c.bytes.size()));
                }
                const bool reads = (revents & POLLIN) && room > 0;
                const ssize_t n = reads ? ::recv(c.fd, buffer, room, 0) : -1;
                const int error = reads && n < 0 ? errno : 0;
                std::lock_guard lock(mutex_);
                if (n > 0) {
                    c.bytes.append(buffer, static_cast<std::size_t>(n));
                    total_ += static_cast<std::size_t>(n);
                } else if (reads && n == 0) {
                    close_fd(c.fd);
                    c.end = End::writer_closed;
                } else if ((reads && error != EAGAIN && error != EINTR) ||
                           (!reads && (revents & (POLLERR | POLLHUP)))) {
                    close_fd(c.fd);
                    c.end = End::writer_reset;
                }
            }
            changed_.notify_all();
        }
    }

    int port_ = 0;
    int bound_ = -1;
    bool listening_ = false;  // these two and every fd are the thread's once it runs
    int wake_ = -1;
    std::thread thread_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    Mode mode_;
    std::size_t after_bytes_;
    std::uint64_t generation_ = 0;
    std::uint64_t applied_ = 0;
    bool quit_ = false;
    std::string error_;  // why the thread gave up, if it did
    std::vector<Connection> connections_;
    std::size_t total_ = 0;
};

}  // namespace test_common
