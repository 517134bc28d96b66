/*
 * Writes a whole buffer to a descriptor through one template loop with two instances, whose flag
 * settles at compile time whether a noted signal may end the run. Each pass writes what it can,
 * and only a full descriptor leads to the wait.
 */
#include "console/write_all.hpp"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "text/exit_signal.hpp"

namespace bifolix {

namespace {

long now_ms() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000L + t.tv_nsec / 1'000'000L;
}

template <bool in_handler>
bool write_loop(int fd, const char* data, std::size_t size, int wait_ms) {
    // Fixed once, so partial writes do not extend the bound; the 0 is not read when wait_ms is
    // negative.
    const long deadline = wait_ms < 0 ? 0 : now_ms() + wait_ms;
    for (;;) {
        if constexpr (!in_handler) end_run_if_signalled();
        if (size == 0) return true;
        const ssize_t n = ::write(fd, data, size);
        if (n > 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // A write of 0 bytes fails without a look at errno, which that result does not set.
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            // EPIPE after SIGPIPE: the run ends by it.
            if constexpr (!in_handler) end_run_if_signalled();
            return false;
        }
        int timeout = -1;
        if (wait_ms >= 0) {
            const long left = deadline - now_ms();
            if (left <= 0) return false;
            timeout = static_cast<int>(left);
        }
        pollfd ready{fd, POLLOUT, 0};
        const int polled =
            in_handler ? ::poll(&ready, 1, timeout) : poll_or_end(&ready, 1, timeout);
        // A timeout is no failure yet: the loop tries one more write, and gives up above if that
        // still finds no room.
        if (polled < 0 && errno != EINTR) return false;
    }
}

}  // namespace

bool write_all(int fd, const char* data, std::size_t size, int wait_ms) {
    return write_loop<false>(fd, data, size, wait_ms);
}

bool write_all_in_handler(int fd, const char* data, std::size_t size, int wait_ms) {
    return write_loop<true>(fd, data, size, wait_ms);
}

}  // namespace bifolix
