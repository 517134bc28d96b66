// The printer device on Linux: the kind a printer turns out to be, open
// flags, raw mode and driver requests for a port, appending to a file, a
// FIFO with no reader yet, a TCP connection made without blocking, the
// byte-by-byte write with its wait for a busy printer, and the error tables.
// Status bits are the parallel port's (<linux/lp.h>); the USB printer class
// reports the same bits in the same places.
#include "printer/printer_device.hpp"

#include <fcntl.h>
#include <linux/lp.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cmath>

#include "printer/cups_job.hpp"
#include "printer/printer_terminal.hpp"
#include "text/error.hpp"
#include "text/exit_signal.hpp"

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
// A FIFO without a reader is opened again this often until the time-out.
constexpr auto reader_pause = 20ms;
// The memory devices (/dev/null, /dev/zero, /dev/full) print nothing: one is
// no printer of the screen even when it is the standard output too.
constexpr unsigned memory_devices_major = 1;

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

std::string folder_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The folder an open that creates `path` would make its file in: the name's
// own symbolic links followed to their last target, whose folder the system
// resolves. Empty when it cannot be told (the open then fails anyway).
std::string folder_to_create_in(std::string path) {
    for (int links = 0; links < 40; ++links) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) break;
        std::string target(PATH_MAX, '\0');
        const ssize_t size = ::readlink(path.c_str(), target.data(), target.size());
        if (size < 0) return {};
        target.resize(static_cast<std::size_t>(size));
        path = target.starts_with('/') ? target : folder_of(path) + "/" + target;
    }
    char resolved[PATH_MAX];
    if (::realpath(folder_of(path).c_str(), resolved) == nullptr) return {};
    return resolved;
}

bool in_device_folder(const std::string& folder) {
    return folder.empty() || folder == "/dev" || folder.starts_with("/dev/");
}

}  // namespace

PrinterDevice::PrinterDevice(PrinterAddress address, double timeout_seconds, PendingOutput* pending)
    : address_(std::move(address)),
      timeout_seconds_(timeout_seconds > 0 ? std::min(timeout_seconds, longest_timeout) : 0.0),
      pending_(pending) {}

namespace {

PrinterAddress path_address(std::string path) {
    PrinterAddress address;
    address.path = std::move(path);
    return address;
}

}  // namespace

PrinterDevice::PrinterDevice(std::string path, double timeout_seconds, PendingOutput* pending)
    : PrinterDevice(path_address(std::move(path)), timeout_seconds, pending) {}

PrinterDevice::~PrinterDevice() { close(); }

bool PrinterDevice::is_open() const {
    return fd_ >= 0 || (cups_job_ && cups_job_->open()) || (rendered_ && rendered_->is_open());
}

Clock::time_point PrinterDevice::deadline() const {
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(
                              std::chrono::duration<double>(timeout_seconds_));
}

void PrinterDevice::open() {
    if (is_open()) return;
    // A CUPS queue decides for itself when the job starts.
    if (address_.kind != PrinterAddress::Kind::cups && renders_pdf(address_, rendering_.format))
        return open_rendered();
    switch (address_.kind) {
        case PrinterAddress::Kind::path:
            open_path();
            break;
        case PrinterAddress::Kind::socket:
            connect_socket();
            break;
        case PrinterAddress::Kind::cups:
            start_job();
            break;
        case PrinterAddress::Kind::standard_output:
            open_standard_output();
            break;
    }
}

void PrinterDevice::open_path() {
    const std::string& path = address_.path;
    struct stat info {};
    const bool exists = ::stat(path.c_str(), &info) == 0;
    if (exists && S_ISFIFO(info.st_mode)) return open_pipe();
    if (exists && !S_ISCHR(info.st_mode) && !S_ISREG(info.st_mode))
        raise_error(err::device_unavailable);  // a directory, a socket, a block device
    // A missing name under /dev is a device that is not there, never a file to make:
    // judged on the folder the file would be made in, however the name reaches it.
    if (!exists && (errno != ENOENT || in_device_folder(folder_to_create_in(path))))
        raise_error(err::device_unavailable);

    if (exists && S_ISCHR(info.st_mode)) {
        int fd;
        do {
            fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) raise_error(err::device_unavailable);
        return open_device(fd);
    }
    // A file: appended to, made if it is not there, never truncated.
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        raise_error(errno == ENOENT || errno == ENOTDIR ? err::device_unavailable
                                                        : file_printer_error_for(errno));
    fd_ = fd;
    kind_ = Kind::file;
    check_not_standard_output();
    direct_fd_ = fd_;
}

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

// The screen goes to the standard output: a printer that is the same open file would print it.
void PrinterDevice::check_not_standard_output() {
    if (!refuse_standard_output_) return;
    struct stat printer {};
    struct stat output {};
    if (::fstat(fd_, &printer) != 0 || ::fstat(STDOUT_FILENO, &output) != 0) return;
    if (printer.st_dev != output.st_dev || printer.st_ino != output.st_ino) return;
    if (S_ISCHR(printer.st_mode) && ::major(printer.st_rdev) == memory_devices_major) return;
    close_fd();
    raise_error(err::device_unavailable);
}

// A connection made without blocking, bounded by the time-out; the name is
// resolved by the system, which the time-out does not bound.
void PrinterDevice::connect_socket() {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(address_.port);
    if (::getaddrinfo(address_.host.c_str(), port.c_str(), &hints, &found) != 0 || !found)
        raise_error(err::device_unavailable);
    const std::unique_ptr<addrinfo, void (*)(addrinfo*)> addresses(found, ::freeaddrinfo);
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

void PrinterDevice::open_rendered() {
    if (!rendered_)
        rendered_ = rendered_printer(address_, rendering_, timeout_seconds_, pending_,
                                     refuse_standard_output_);
    rendered_->start_job(title_);
    kind_ = Kind::rendered;
}

// A raw queue gets the bytes; any other renders them, unless the format says otherwise.
void PrinterDevice::start_job() {
    if (!cups_job_) cups_job_ = std::make_unique<CupsJob>(address_.queue, timeout_seconds_);
    if (rendering_.format == PrinterFormat::escp) {
        cups_job_->start(title_);
        kind_ = Kind::cups;
        return;
    }
    cups_job_->describe();
    if (rendering_.format == PrinterFormat::automatic &&
        cups_job_->make_and_model() == "Local Raw Printer") {
        cups_job_->create(title_, "application/vnd.cups-raw");
        kind_ = Kind::cups;
        return;
    }
    if (!rendered_) rendered_ = rendered_cups_printer(*cups_job_, rendering_);
    rendered_->start_job(title_);
    kind_ = Kind::rendered;
}

void PrinterDevice::send_slowly(std::uint8_t byte) {
    const bool job_kind = address_.kind == PrinterAddress::Kind::socket ||
                          address_.kind == PrinterAddress::Kind::cups;
    if (job_kind && holding_) {
        held_ += static_cast<char>(byte);
        return;
    }
    if (!is_open()) {
        open();
        // The kept bytes open every job.
        if (job_kind && !held_.empty()) {
            held_sent_ = true;
            for (char c : held_) send_slowly(static_cast<std::uint8_t>(c));
        }
    }
    switch (kind_) {
        case Kind::cups:
            cups_job_->put(byte);
            return;
        case Kind::rendered:
            rendered_->put(byte);
            if (!holding_) direct_rendered_ = rendered_.get();
            return;
        case Kind::socket:
            send_to_socket(byte);
            return;
        default:
            send_to_fd(byte);
            return;
    }
}

// One try, then, while the printer is busy, more as it makes room, until the
// time-out: the errno of the last try, 0 once the byte is taken.
template <typename Try>
int PrinterDevice::keep_trying(Try try_once) {
    int result;
    while ((result = try_once()) == EINTR) end_run_if_signalled();
    if (result != EAGAIN) return result;

    const auto until = deadline();
    // Screen output still held back goes out before the program may block.
    if (pending_) pending_->flush();
    for (;;) {
        wait_writable(until - Clock::now());
        // Taken before the try, so the try that declares the time-out began
        // after the deadline.
        const auto tried_at = Clock::now();
        result = try_once();
        if (result == EINTR) {
            end_run_if_signalled();
            continue;
        }
        if (result != EAGAIN || tried_at >= until) return result;
    }
}

// One write, tried again while the printer is busy, until the time-out.
void PrinterDevice::send_to_fd(std::uint8_t byte) {
    // A pipe whose reader went away answers EPIPE, not the end of the run.
    sigset_t pipe_signal;
    sigset_t before;
    const bool pipe = kind_ == Kind::pipe;
    if (pipe) {
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        ::pthread_sigmask(SIG_BLOCK, &pipe_signal, &before);
    }
    const auto write_byte = [&] {
        // A pipe given blocking would block the program: written only when it has room.
        pollfd room{fd_, POLLOUT, 0};
        if (blocking_ && ::poll(&room, 1, 0) == 0) return EAGAIN;
        const ssize_t written = ::write(fd_, &byte, 1);
        const int write_errno = written == 1 ? 0 : written < 0 ? errno : EAGAIN;
        if (pipe && write_errno == EPIPE) {
            const timespec now{};
            while (::sigtimedwait(&pipe_signal, nullptr, &now) < 0 && errno == EINTR) {
            }
        }
        return write_errno;
    };

    const int write_errno = keep_trying(write_byte);
    if (pipe) ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (write_errno != 0) fail(write_errno);
}

void PrinterDevice::send_to_socket(std::uint8_t byte) {
    const auto send_byte = [&] {
        const ssize_t sent = ::send(fd_, &byte, 1, MSG_NOSIGNAL);
        return sent == 1 ? 0 : sent < 0 ? errno : EAGAIN;
    };
    const int send_errno = keep_trying(send_byte);
    if (send_errno == 0) return;
    // A broken connection is closed: the next byte connects again.
    if (send_errno != EAGAIN) close_fd();
    raise_error(socket_printer_error_for(send_errno));
}

void PrinterDevice::wait_writable(Clock::duration left) const {
    if (left <= Clock::duration::zero()) return;
    const auto slice = std::min<Clock::duration>(left, poll_slice);
    pollfd target{fd_, POLLOUT, 0};
    const auto started = Clock::now();
    const int ready = poll_or_end(
        &target, 1, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(slice).count()));
    if (ready != 0 && Clock::now() - started < 1ms) {
        pause_or_end(std::min<Clock::duration>(left, busy_pause));
    }
}

void PrinterDevice::fail(int write_errno) {
    switch (kind_) {
        case Kind::file:
            raise_error(file_printer_error_for(write_errno));
        case Kind::pipe:
            raise_error(pipe_printer_error_for(write_errno));
        default: {
            int status = 0;
            std::optional<int> reported;
            if (::ioctl(fd_, LPGETSTATUS, &status) == 0) reported = status;
            raise_error(printer_error_for(write_errno, reported));
        }
    }
}

void PrinterDevice::end_job() {
    direct_rendered_ = nullptr;
    if (kind_ == Kind::socket) {
        end_socket_job();
    } else if (kind_ == Kind::cups && cups_job_ && cups_job_->open()) {
        cups_job_->finish();
    } else if (kind_ == Kind::rendered) {
        rendered_->end_job();
    }
}

void PrinterDevice::end_run() {
    if (rendered_) rendered_->end_run();
}

std::optional<int> PrinterDevice::document_pages() const {
    return rendered_ ? rendered_->document_pages() : std::nullopt;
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
                                         std::min<Clock::duration>(left, poll_slice * 10))
                                         .count()));
    }
    // Bytes the printer never acknowledged are lost with a connection it has closed.
    int unacknowledged = 0;
    if (::ioctl(fd_, SIOCOUTQ, &unacknowledged) == 0 && unacknowledged > 0)
        fail_with(err::device_io_error);
    close_fd();
}

void PrinterDevice::end_at_signal() {
    held_.clear();
    direct_rendered_ = nullptr;
    if (rendered_) rendered_->end_at_signal();
    end_job_quietly();
    close_fd();
}

void PrinterDevice::end_job_quietly() {
    try {
        end_job();
    } catch (const Error&) {
        if (cups_job_) cups_job_->abandon();
    }
}

void PrinterDevice::close_fd() {
    if (fd_ < 0) return;
    // A terminal (a serial printer) gets its own settings back.
    if (saved_settings_) {
        ::tcsetattr(fd_, TCSANOW, &*saved_settings_);  // never waits for a printer
        saved_settings_.reset();
        clear_signal_printer();
    }
    ::close(fd_);  // not retried on EINTR: Linux has released the descriptor anyway
    fd_ = -1;
    direct_fd_ = -1;
    blocking_ = false;
}

void PrinterDevice::close() {
    direct_rendered_ = nullptr;
    end_job_quietly();
    // Kept bytes that no job followed go in a job of their own.
    if (!held_.empty() && !held_sent_) {
        holding_ = false;
        try {
            open();
            held_sent_ = true;
            for (char c : held_) send(static_cast<std::uint8_t>(c));
        } catch (const Error&) {
        }
        end_job_quietly();
    }
    close_fd();
    if (rendered_) rendered_->close();
    if (cups_job_) cups_job_->abandon();
    kind_ = Kind::none;
}

int file_printer_error_for(int write_errno) {
    switch (write_errno) {
        case ENOSPC:
        case EDQUOT:
        case EFBIG:                    // past the file-size limit, as full as a full disk
            return err::out_of_paper;  // a full disk: the printer has no paper left
        case EACCES:
        case EPERM:
        case EROFS:
            return err::permission_denied;
        default:
            return err::device_io_error;
    }
}

int pipe_printer_error_for(int write_errno) {
    return write_errno == EAGAIN ? err::device_timeout : err::device_io_error;
}

int socket_printer_error_for(int socket_errno) {
    switch (socket_errno) {
        case EAGAIN:
        case ECONNREFUSED:
        case ENETUNREACH:
        case EHOSTUNREACH:
        case ETIMEDOUT:
            return err::device_timeout;
        default:  // ECONNRESET, EPIPE and the rest
            return err::device_io_error;
    }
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
