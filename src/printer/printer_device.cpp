// The printer device on Linux, the parts every kind shares: which kind a
// printer turns out to be and the open that follows from it, the road of each
// byte to its kind, the wait for a busy printer, the end of a job and of the
// run, and the error tables of every kind. Each kind's own opening and writing
// is in printer_port.cpp, printer_file.cpp, printer_pipe.cpp and printer_socket.cpp.
#include "printer/printer_device.hpp"

#include <linux/lp.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>

#include "printer/cups_job.hpp"
#include "printer/printer_retry.hpp"
#include "printer/printer_terminal.hpp"
#include "text/error.hpp"
#include "text/exit_signal.hpp"

namespace bifolix {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Longer than any printer wait anyone means; keeps the deadline arithmetic finite.
constexpr double longest_timeout = 1e9;
constexpr int status_mask = 0xF8;
// The memory devices (/dev/null, /dev/zero, /dev/full) print nothing: one is
// no printer of the screen even when it is the standard output too.
constexpr unsigned memory_devices_major = 1;

PrinterAddress path_address(std::string path) {
    PrinterAddress address;
    address.path = std::move(path);
    return address;
}

}  // namespace

PrinterDevice::PrinterDevice(PrinterAddress address, double timeout_seconds, PendingOutput* pending)
    : address_(std::move(address)),
      timeout_seconds_(timeout_seconds > 0 ? std::min(timeout_seconds, longest_timeout) : 0.0),
      pending_(pending) {}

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

// A path is a FIFO, a character device or a file (one there, or one to make);
// anything else is no printer.
void PrinterDevice::open_path() {
    const std::string& path = address_.path;
    struct stat info {};
    const bool exists = ::stat(path.c_str(), &info) == 0;
    if (exists && S_ISFIFO(info.st_mode)) return open_pipe();
    if (exists && !S_ISCHR(info.st_mode) && !S_ISREG(info.st_mode))
        raise_error(err::device_unavailable);  // a directory, a socket, a block device
    if (!exists && errno != ENOENT) raise_error(err::device_unavailable);
    if (exists && S_ISCHR(info.st_mode)) return open_port();
    open_file(exists);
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

bool PrinterDevice::job_kind() const {
    return address_.kind == PrinterAddress::Kind::socket ||
           address_.kind == PrinterAddress::Kind::cups;
}

// A printer not open yet, or a network printer between jobs or keeping its bytes.
bool PrinterDevice::takes_blocks_by_address() {
    switch (address_.kind) {
        case PrinterAddress::Kind::cups:
            return false;
        case PrinterAddress::Kind::socket:
            return !holding_ && !renders_pdf(address_, rendering_.format);
        default:
            if (!is_open()) open();
            return kind_ == Kind::file || kind_ == Kind::pipe;
    }
}

void PrinterDevice::open_with_kept_bytes() {
    open();
    // The kept bytes open every job.
    if (job_kind() && !held_.empty()) {
        held_sent_ = true;
        std::size_t taken = 0;
        send_block(held_, taken);
    }
}

void PrinterDevice::send_slowly(std::uint8_t byte) {
    if (job_kind() && holding_) {
        held_ += static_cast<char>(byte);
        return;
    }
    if (!is_open()) open_with_kept_bytes();
    std::size_t taken = 0;
    const std::string_view one(reinterpret_cast<const char*>(&byte), 1);
    switch (kind_) {
        case Kind::cups:
            cups_job_->put(byte);
            return;
        case Kind::rendered:
            rendered_->put(byte);
            if (!holding_) direct_rendered_ = rendered_.get();
            return;
        case Kind::socket:
            return send_to_socket(one, taken);
        case Kind::pipe:
            return send_to_pipe(one, taken);
        case Kind::file:
            return send_to_file(one, taken);
        default:
            return send_to_port(byte);
    }
}

void PrinterDevice::send_block(std::string_view bytes, std::size_t& taken) {
    taken = 0;
    end_run_if_signalled();  // a printer that never waits is looked at once a block
    if (job_kind() && holding_) {
        held_ += bytes;
        taken = bytes.size();
        return;
    }
    if (!is_open()) open_with_kept_bytes();
    switch (kind_) {
        case Kind::socket:
            return send_to_socket(bytes, taken);
        case Kind::pipe:
            return send_to_pipe(bytes, taken);
        case Kind::file:
            return send_to_file(bytes, taken);
        default:  // a device, a CUPS job, a rendered printer: a byte at a time
            for (const char c : bytes) {
                send(static_cast<std::uint8_t>(c));
                ++taken;
            }
    }
}

void PrinterDevice::refused(std::uint8_t byte, int write_errno) {
    if (kind_ != Kind::file) return send_to_port(byte, write_errno);
    std::size_t taken = 0;
    send_to_file(std::string_view(reinterpret_cast<const char*>(&byte), 1), taken, write_errno);
}

bool PrinterDevice::wait_writable(Clock::duration left) const {
    if (left <= Clock::duration::zero()) return false;
    const auto slice = std::min<Clock::duration>(left, printer_poll_slice);
    pollfd target{fd_, POLLOUT, 0};
    const auto started = Clock::now();
    const int ready = poll_or_end(
        &target, 1, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(slice).count()));
    return ready != 0 && Clock::now() - started < 1ms;
}

void PrinterDevice::end_job() {
    direct_rendered_ = nullptr;
    if (kind_ == Kind::socket) {
        if (fd_ >= 0) end_socket_job();  // else no job is open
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

int file_open_error_for(int open_errno) {
    return open_errno == ENOENT || open_errno == ENOTDIR ? err::device_unavailable
                                                         : file_printer_error_for(open_errno);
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
