// A network printer over TCP (AppSocket, socket://HOST[:PORT]): a connection
// a job, made without blocking within the time-out, with TCP_NODELAY; a job
// ends only once the printer has closed its side, so it arrives whole or fails.
#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "printer/printer_device.hpp"
#include "printer/printer_retry.hpp"
#include "text/error.hpp"
#include "text/exit_signal.hpp"

namespace bifolix {

namespace {

using Clock = std::chrono::steady_clock;

// A numeric address, IPv4 or IPv6, as the one address to try: it needs no
// resolver, whose code alone costs a third of a MiB of memory.
bool numeric_address(const std::string& host, int port, sockaddr_storage& storage,
                     addrinfo& address) {
    address = addrinfo{};
    address.ai_socktype = SOCK_STREAM;
    address.ai_protocol = IPPROTO_TCP;
    address.ai_addr = reinterpret_cast<sockaddr*>(&storage);
    storage = sockaddr_storage{};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    if (::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<std::uint16_t>(port));
        address.ai_family = AF_INET;
        address.ai_addrlen = sizeof(sockaddr_in);
        return true;
    }
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<std::uint16_t>(port));
        address.ai_family = AF_INET6;
        address.ai_addrlen = sizeof(sockaddr_in6);
        return true;
    }
    return false;
}

}  // namespace

// A connection made without blocking, bounded by the time-out; the name is
// resolved by the system, which the time-out does not bound.
void PrinterDevice::connect_socket() {
    sockaddr_storage numeric_storage;
    addrinfo numeric;
    addrinfo* found = &numeric;
    std::unique_ptr<addrinfo, void (*)(addrinfo*)> resolved(nullptr, ::freeaddrinfo);
    if (!numeric_address(address_.host, address_.port, numeric_storage, numeric)) {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        const std::string port = std::to_string(address_.port);
        found = nullptr;
        if (::getaddrinfo(address_.host.c_str(), port.c_str(), &hints, &found) != 0 || !found)
            raise_error(err::device_unavailable);
        resolved.reset(found);
    }
    const auto until = deadline();
    if (pending_) pending_->flush();
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
        const int fd =
            ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        int connected = ::connect(fd, a->ai_addr, a->ai_addrlen);
        if (connected != 0 && (errno == EINPROGRESS || errno == EINTR)) {
            for (;;) {
                const auto left =
                    std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
                pollfd target{fd, POLLOUT, 0};
                const int ready =
                    poll_or_end(&target, 1, static_cast<int>(std::max<long>(left.count(), 0)));
                if (ready < 0 && errno == EINTR) continue;
                int error = 0;
                socklen_t size = sizeof error;
                if (ready > 0 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 &&
                    error == 0)
                    connected = 0;
                break;
            }
        }
        if (connected == 0) {
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            fd_ = fd;
            kind_ = Kind::socket;
            return;
        }
        ::close(fd);
        if (Clock::now() >= until) break;
    }
    raise_error(err::device_timeout);  // refused, unreachable or not made in time
}

// Whole blocks, so the printer gets full segments (TCP_NODELAY sends each at once).
void PrinterDevice::send_to_socket(std::string_view bytes, std::size_t& taken) {
    const int send_errno = write_all(bytes, taken, [&](const char* data, std::size_t size) {
        return ::send(fd_, data, size, MSG_NOSIGNAL);
    });
    if (send_errno == 0) return;
    // A broken connection is closed: the next byte connects again.
    if (send_errno != EAGAIN) close_fd();
    raise_error(socket_printer_error_for(send_errno));
}

// A closed connection with bytes the printer has not read is reset, and the
// bytes still queued are lost: the job ends only once the printer has them
// all. Our side is shut, what the printer says meanwhile (a status line) is
// read and dropped, and the printer's close is awaited within the time-out.
void PrinterDevice::end_socket_job() {
    const auto fail_with = [&](int error) {
        close_fd();
        raise_error(error);
    };
    if (::shutdown(fd_, SHUT_WR) != 0) fail_with(socket_printer_error_for(errno));
    const auto until = deadline();
    bool waited = false;
    for (;;) {
        char dropped[512];
        const ssize_t got = ::recv(fd_, dropped, sizeof dropped, 0);
        if (got > 0) continue;
        if (got == 0) break;
        if (errno == EINTR) {
            end_run_if_signalled();
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) fail_with(err::device_io_error);
        const auto left = until - Clock::now();
        if (left <= Clock::duration::zero()) fail_with(err::device_timeout);
        if (!waited && pending_) pending_->flush();
        waited = true;
        pollfd readable{fd_, POLLIN, 0};
        poll_or_end(&readable, 1,
                    static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(
                                         std::min<Clock::duration>(left, printer_poll_slice * 10))
                                         .count()));
    }
    // Bytes the printer never acknowledged are lost with a connection it has closed.
    int unacknowledged = 0;
    if (::ioctl(fd_, SIOCOUTQ, &unacknowledged) == 0 && unacknowledged > 0)
        fail_with(err::device_io_error);
    close_fd();
}

}  // namespace bifolix
