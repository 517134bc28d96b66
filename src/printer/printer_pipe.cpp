// A pipe or FIFO as the printer, and the standard output as the program was
// given it (`--printer -`), whatever it is. A FIFO with no reader yet is
// waited for; a reader that takes nothing is waited for until the time-out,
// and one that went away is an I/O error, never the end of the run.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>

#include "printer/printer_device.hpp"
#include "printer/printer_retry.hpp"
#include "text/error.hpp"
#include "text/exit_signal.hpp"

namespace bifolix {

namespace {

using Clock = std::chrono::steady_clock;

// A FIFO without a reader is opened again this often until the time-out.
constexpr auto reader_pause = std::chrono::milliseconds(20);

}  // namespace

// The standard output as the program was given it: the same open file, so
// its offset, its append flag and whoever shares it see the bytes in order.
void PrinterDevice::open_standard_output() {
    const int fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    struct stat info {};
    if (fd < 0) raise_error(err::device_unavailable);
    if (::fstat(fd, &info) != 0) {
        ::close(fd);
        raise_error(err::device_unavailable);
    }
    if (S_ISCHR(info.st_mode)) return open_device(fd);
    fd_ = fd;
    if (S_ISREG(info.st_mode)) {
        kind_ = Kind::file;
        direct_fd_ = fd_;
        return;
    }
    // A pipe, a FIFO or a socket: written as a pipe, and waited for when it has no room.
    kind_ = Kind::pipe;
    const int flags = ::fcntl(fd, F_GETFL);
    blocking_ = flags >= 0 && (flags & O_NONBLOCK) == 0;
}

// A FIFO that has no reader yet refuses the open: tried again until the time-out.
void PrinterDevice::open_pipe() {
    const auto until = deadline();
    bool waited = false;
    for (;;) {
        const int fd = ::open(address_.path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            fd_ = fd;
            kind_ = Kind::pipe;
            check_not_standard_output();
            return;
        }
        if (errno == EINTR) {
            end_run_if_signalled();
            continue;
        }
        if (errno != ENXIO) raise_error(err::device_unavailable);
        if (Clock::now() >= until) raise_error(err::device_timeout);
        if (!waited && pending_) pending_->flush();
        waited = true;
        pause_or_end(std::min<Clock::duration>(reader_pause, until - Clock::now()));
    }
}

// Written while the reader makes room, until the time-out.
void PrinterDevice::send_to_pipe(std::string_view bytes, std::size_t& taken) {
    // A pipe whose reader went away answers EPIPE, not the end of the run.
    sigset_t pipe_signal;
    sigset_t before;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_signal, &before);
    const int write_errno = write_all(bytes, taken, [&](const char* data, std::size_t size) {
        // A pipe given blocking would block the program: written only when it
        // has room, and no more than it then surely takes at once.
        if (blocking_) {
            pollfd room{fd_, POLLOUT, 0};
            if (::poll(&room, 1, 0) == 0) {
                errno = EAGAIN;
                return ssize_t{-1};
            }
            size = std::min<std::size_t>(size, PIPE_BUF);
        }
        const ssize_t written = ::write(fd_, data, size);
        if (written < 0 && errno == EPIPE) {
            const timespec now{};
            while (::sigtimedwait(&pipe_signal, nullptr, &now) < 0 && errno == EINTR) {
            }
            errno = EPIPE;
        }
        return written;
    });
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (write_errno != 0) raise_error(pipe_printer_error_for(write_errno));
}

}  // namespace bifolix
