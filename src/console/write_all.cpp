#include "console/write_all.hpp"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace bifolix {

namespace {

long now_ms() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000L + t.tv_nsec / 1'000'000L;
}

}  // namespace

bool write_all(int fd, const char* data, std::size_t size, int wait_ms) {
    const long deadline = wait_ms < 0 ? 0 : now_ms() + wait_ms;
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n > 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;
        int timeout = -1;
        if (wait_ms >= 0) {
            const long left = deadline - now_ms();
            if (left <= 0) return false;
            timeout = static_cast<int>(left);
        }
        pollfd ready{fd, POLLOUT, 0};
        if (::poll(&ready, 1, timeout) < 0 && errno != EINTR) return false;
    }
    return true;
}

}  // namespace bifolix
