// A character device as the printer: the parallel or USB printer port, or a
// serial line (a pseudo-terminal in the tests). Opened without blocking, put in
// raw mode with the driver's printer requests, written one byte a write, and a
// failure read through the port's status. Status bits are the parallel port's
// (<linux/lp.h>); the USB printer class reports the same bits in the same places.
#include <fcntl.h>
#include <linux/lp.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "printer/printer_device.hpp"
#include "printer/printer_retry.hpp"
#include "printer/printer_terminal.hpp"
#include "text/error.hpp"

namespace bifolix {

namespace {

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

void PrinterDevice::open_port() {
    int fd;
    do {
        fd = ::open(address_.path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) raise_error(err::device_unavailable);
    open_device(fd);
}

// The user's own terminal is no printer: raw mode would take Ctrl+C from
// them, and a file's bytes would act on the screen.
void PrinterDevice::refuse_own_terminal() {
    if (::isatty(fd_) != 1) return;
    pid_t session = 0;
    bool own = ::ioctl(fd_, TIOCGSID, &session) == 0;  // answers only for the controlling terminal
    struct stat printer {};
    if (::fstat(fd_, &printer) == 0) {
        for (int standard = 0; standard <= 2 && !own; ++standard) {
            struct stat other {};
            own = ::isatty(standard) == 1 && ::fstat(standard, &other) == 0 &&
                  S_ISCHR(other.st_mode) && other.st_rdev == printer.st_rdev;
        }
    }
    if (!own) return;
    close_fd();
    raise_error(err::device_unavailable);
}

void PrinterDevice::open_device(int fd) {
    fd_ = fd;
    kind_ = Kind::device;
    refuse_own_terminal();
    if (!make_raw_printer(fd, saved_settings_)) {
        close_fd();
        raise_error(err::device_unavailable);
    }
    check_not_standard_output();
    direct_fd_ = fd_;
}

// One write, tried again while the printer is busy, until the time-out; a
// failure as the port's status tells it, where the driver gives one.
void PrinterDevice::send_to_port(std::uint8_t byte, int tried) {
    const auto write_byte = [&] {
        const ssize_t written = ::write(fd_, &byte, 1);
        return written == 1 ? 0 : written < 0 ? errno : EAGAIN;
    };
    const int write_errno = keep_trying(write_byte, tried);
    if (write_errno == 0) return;
    int status = 0;
    std::optional<int> reported;
    if (::ioctl(fd_, LPGETSTATUS, &status) == 0) reported = status;
    raise_error(printer_error_for(write_errno, reported));
}

}  // namespace bifolix
