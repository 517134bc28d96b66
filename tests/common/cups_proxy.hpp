// A TCP door to the test's own scheduler, which listens only on its Unix socket: the program
// reaches it through CUPS_SERVER=127.0.0.1:PORT. The door can hold back the scheduler's answer to
// one IPP operation, so that a test acts while the program waits for that answer, every time.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace test_common {

class CupsProxy {
public:
    explicit CupsProxy(std::string socket_path) : socket_path_(std::move(socket_path)) {
        wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof addr;
        if (wake_ < 0 || listener_ < 0 ||
            ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listener_, 8) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &size) != 0)
            throw std::runtime_error(std::string("CupsProxy: ") + std::strerror(errno));
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { loop(); });
    }

    ~CupsProxy() {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        wake();
        thread_.join();
        for (const Link& link : links_) {
            ::close(link.client);
            ::close(link.server);
        }
        ::close(listener_);
        ::close(wake_);
    }

    CupsProxy(const CupsProxy&) = delete;
    CupsProxy& operator=(const CupsProxy&) = delete;

    // The value for CUPS_SERVER.
    std::string server() const { return "127.0.0.1:" + std::to_string(port_); }

    // From the next request of this IPP operation on, what the scheduler sends is kept back
    // until release().
    void hold_answer_to(int operation) {
        std::lock_guard lock(mutex_);
        operation_ = operation;
    }
    // Whether the scheduler has answered the held request (within timeout_ms).
    bool wait_for_held_answer(int timeout_ms = 10000) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                 [&] { return holding_ && !held_.empty(); });
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            holding_ = false;
            operation_ = -1;
        }
        wake();
    }

private:
    struct Link {
        int client;
        int server;
        bool client_open = true;
        bool server_open = true;
        std::string from_client{};  // every byte the program sent, to find its requests in
        std::size_t looked_at = 0;
    };

    void wake() const {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
    }

    static void send_all(int fd, const char* data, std::size_t size) {
        while (size > 0) {
            const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
            if (n <= 0) return;  // that side went away: the other sees it close soon
            data += n;
            size -= static_cast<std::size_t>(n);
        }
    }

    int connect_scheduler() const {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, socket_path_.c_str(), sizeof addr.sun_path - 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    // A request of the held operation among the program's new bytes: an HTTP header's end,
    // then the IPP version and the operation.
    bool holds_after(Link& link) {
        bool found = false;
        for (std::size_t at = link.from_client.find("\r\n\r\n", link.looked_at);
             at != std::string::npos && at + 8 <= link.from_client.size();
             at = link.from_client.find("\r\n\r\n", at + 1)) {
            const auto byte = [&](std::size_t k) {
                return static_cast<unsigned char>(link.from_client[at + 4 + k]);
            };
            found =
                found || ((byte(0) == 1 || byte(0) == 2) && (byte(2) << 8 | byte(3)) == operation_);
            link.looked_at = at + 1;
        }
        return found;
    }

    void loop() {
        char buffer[65536];
        for (;;) {
            std::vector<pollfd> fds{{wake_, POLLIN, 0}, {listener_, POLLIN, 0}};
            std::vector<std::pair<std::size_t, bool>> sides;  // fds[k + 2]: link, from the program
            {
                std::lock_guard lock(mutex_);
                if (quit_) return;
                if (!holding_ && !held_.empty()) {
                    send_all(held_link_, held_.data(), held_.size());
                    held_.clear();
                }
                for (std::size_t i = 0; i < links_.size(); ++i) {
                    for (const bool from_client : {true, false}) {
                        if (!(from_client ? links_[i].client_open : links_[i].server_open))
                            continue;
                        fds.push_back(
                            {from_client ? links_[i].client : links_[i].server, POLLIN, 0});
                        sides.emplace_back(i, from_client);
                    }
                }
            }
            if (::poll(fds.data(), fds.size(), -1) < 0) continue;
            if (fds[0].revents & POLLIN) {
                std::uint64_t count;
                [[maybe_unused]] const ssize_t n = ::read(wake_, &count, sizeof count);
            }
            std::lock_guard lock(mutex_);
            for (std::size_t k = 0; k < sides.size(); ++k) {
                if (fds[k + 2].revents == 0) continue;
                Link& link = links_[sides[k].first];
                const bool from_client = sides[k].second;
                const ssize_t n = ::recv(fds[k + 2].fd, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    // One side has ended: the other is told, and reads on until it ends too.
                    ::shutdown(from_client ? link.server : link.client, SHUT_WR);
                    (from_client ? link.client_open : link.server_open) = false;
                    continue;
                }
                const std::size_t size = static_cast<std::size_t>(n);
                if (from_client) {
                    link.from_client.append(buffer, size);
                    // Held before the request goes on, so no part of its answer slips by.
                    if (operation_ >= 0 && !holding_ && holds_after(link)) {
                        holding_ = true;
                        held_link_ = link.client;
                    }
                    send_all(link.server, buffer, size);
                } else if (holding_ && link.client == held_link_) {
                    held_.append(buffer, size);
                    changed_.notify_all();
                } else {
                    send_all(link.client, buffer, size);
                }
            }
            if (fds[1].revents & POLLIN) {
                const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                const int server = client >= 0 ? connect_scheduler() : -1;
                if (server >= 0) {
                    links_.push_back({client, server});
                } else if (client >= 0) {
                    ::close(client);
                }
            }
        }
    }

    std::string socket_path_;
    int port_ = 0;
    int listener_ = -1;
    int wake_ = -1;
    std::thread thread_;

    std::mutex mutex_;
    std::condition_variable changed_;
    bool quit_ = false;
    int operation_ = -1;
    bool holding_ = false;
    int held_link_ = -1;
    std::string held_;
    std::vector<Link> links_;
};

}  // namespace test_common
