// The printer device on Linux: open flags, raw mode, driver requests, the
// byte-by-byte write with its wait for a busy device, and the error mapping.
// Status bits are the parallel port's (<linux/lp.h>); the USB printer class
// reports the same bits in the same places.
#include "printer/printer_device.hpp"

#include <fcntl.h>
#include <linux/lp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <thread>

#include "console/terminal.hpp"
#include "text/error.hpp"

namespace bifolix {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Longer than any printer wait anyone means; keeps the deadline arithmetic finite.
constexpr double longest_timeout = 1e9;
// How long one poll may last before the write is tried again: a pty's POLLOUT
// can lag behind free room.
constexpr auto poll_slice = 20ms;
// The parallel driver has no poll of its own and answers "writable" at once.
constexpr auto busy_pause = 5ms;

constexpr int status_mask = 0xF8;

// A driver that does not know a printer request is no error: the device is
// simply not a printer port (a pty, a serial line, /dev/full).
bool driver_request(int fd, unsigned long request, int argument) {
    int result;
    do {
        result = ::ioctl(fd, request, argument);
    } while (result < 0 && errno == EINTR);
    return result == 0 || errno == ENOTTY || errno == EINVAL;
}

// A terminal's own settings are kept in `saved` for the close.
bool make_raw_printer(int fd, std::optional<termios>& saved) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISCHR(info.st_mode)) return false;
    termios settings{};
    if (::tcgetattr(fd, &settings) == 0) {
        saved = settings;
        set_signal_printer(fd, settings);
        ::cfmakeraw(&settings);
        if (::tcsetattr(fd, TCSANOW, &settings) != 0) return false;
    }
    // Without these the parallel driver retries for ever on a printer in trouble.
    return driver_request(fd, LPABORT, 1) && driver_request(fd, LPCAREFUL, 1);
}

}  // namespace

PrinterDevice::PrinterDevice(std::string path, double timeout_seconds, PendingOutput* pending)
    : path_(std::move(path)),
      timeout_seconds_(timeout_seconds > 0 ? std::min(timeout_seconds, longest_timeout) : 0.0),
      pending_(pending) {}

PrinterDevice::~PrinterDevice() { close(); }

void PrinterDevice::open() {
    if (fd_ >= 0) return;
    int fd;
    do {
        fd = ::open(path_.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) raise_error(err::device_unavailable);
    fd_ = fd;
    if (!make_raw_printer(fd, saved_settings_)) {
        close();
        raise_error(err::device_unavailable);
    }
}

void PrinterDevice::close() {
    if (fd_ < 0) return;
    // A terminal (a serial printer) gets its own settings back.
    if (saved_settings_) {
        ::tcsetattr(fd_, TCSANOW, &*saved_settings_);  // never waits for a printer
        saved_settings_.reset();
        clear_signal_printer();
    }
    ::close(fd_);  // not retried on EINTR: Linux has released the descriptor anyway
    fd_ = -1;
}

void PrinterDevice::send(std::uint8_t byte) {
    open();
    // The usual case costs one write and nothing else; the clock is read
    // only once the device has refused the byte.
    ssize_t written;
    do {
        written = ::write(fd_, &byte, 1);
    } while (written < 0 && errno == EINTR);
    if (written == 1) return;
    if (written < 0 && errno != EAGAIN) fail(errno);

    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(timeout_seconds_));
    // Screen output still held back goes out before the program may block.
    if (pending_) pending_->flush();
    for (;;) {
        wait_writable(deadline - Clock::now());
        // Taken before the write, so the try that declares the time-out began
        // after the deadline.
        const auto tried_at = Clock::now();
        written = ::write(fd_, &byte, 1);
        if (written == 1) return;
        const int write_errno = written < 0 ? errno : EAGAIN;
        if (write_errno == EINTR) continue;
        if (write_errno != EAGAIN) fail(write_errno);
        if (tried_at >= deadline) fail(EAGAIN);
    }
}

void PrinterDevice::wait_writable(Clock::duration left) const {
    if (left <= Clock::duration::zero()) return;
    const auto slice = std::min<Clock::duration>(left, poll_slice);
    pollfd target{fd_, POLLOUT, 0};
    const auto started = Clock::now();
    const int ready = ::poll(
        &target, 1, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(slice).count()));
    if (ready != 0 && Clock::now() - started < 1ms) {
        std::this_thread::sleep_for(std::min<Clock::duration>(left, busy_pause));
    }
}

void PrinterDevice::fail(int write_errno) const {
    int status = 0;
    std::optional<int> reported;
    if (::ioctl(fd_, LPGETSTATUS, &status) == 0) reported = status;
    raise_error(printer_error_for(write_errno, reported));
}

int printer_error_for(int write_errno, std::optional<int> status) {
    if (status) {
        const int bits = *status & status_mask;
        if (bits & LP_POUTPA) return err::out_of_paper;
        if (!(bits & LP_PSELECD)) return err::device_timeout;
        if (!(bits & LP_PERRORP)) return err::device_fault;
    }
    switch (write_errno) {
        case EAGAIN:
            return err::device_timeout;
        case ENOSPC:
            return err::out_of_paper;
        case ENODEV:
        case ENXIO:
        case EBADF:
            return err::device_unavailable;
        case EACCES:
        case EPERM:
        case EROFS:
            return err::permission_denied;
        default:
            return err::device_io_error;
    }
}

std::optional<double> parse_printer_timeout(std::string_view text) {
    int digits = 0;
    int points = 0;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            ++digits;
        } else if (c == '.') {
            ++points;
        } else {
            return std::nullopt;
        }
    }
    if (digits == 0 || points > 1) return std::nullopt;
    // However many digits: a whole part past any wait anyone means is "for ever",
    // and digits far behind the point change nothing.
    const std::size_t point = std::min(text.find('.'), text.size());
    std::string_view whole = text.substr(0, point);
    while (!whole.empty() && whole.front() == '0') whole.remove_prefix(1);
    if (whole.size() > 15) return longest_timeout;
    std::string plain(whole.empty() ? "0" : whole);
    if (point < text.size()) plain += text.substr(point, 24);
    double value = 0;
    const char* const end = plain.data() + plain.size();
    const auto [stop, result] = std::from_chars(plain.data(), end, value, std::chars_format::fixed);
    if (result != std::errc{} || stop != end || !std::isfinite(value)) return std::nullopt;
    return value;
}

}  // namespace bifolix
