// The printer device behind the channel, of one of several kinds: a
// character device (the port), a file (appended to), a pipe or FIFO, a
// network printer over TCP (socket://), or a CUPS queue (cups:). A device
// gets one write request a byte, so a fault is noticed at the exact byte; a
// file, a pipe and a network printer tell nothing of a byte on its own and
// take blocks (a CUPS job goes to the server in blocks of its own); failures
// become the program's numbered errors by one table for every kind.
// A device, a file and a pipe stay open for the run; a network connection
// and a CUPS job last from the first byte of a job to end_job. A printer that
// gets PDF (rendered_printer.hpp) receives the same bytes and renders them.
#pragma once

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "printer/printer_address.hpp"
#include "printer/rendered_printer.hpp"
#include "text/exit_signal.hpp"
#include "text/pending_output.hpp"

namespace bifolix {

class CupsJob;

class PrinterDevice {
public:
    // A timeout below 0 (or NaN) counts as 0; a huge one is capped, meaning "for ever".
    // `pending`, when given, is sent before the first wait for the device.
    PrinterDevice(PrinterAddress address, double timeout_seconds, PendingOutput* pending = nullptr);
    // A path printer.
    PrinterDevice(std::string path, double timeout_seconds, PendingOutput* pending = nullptr);
    ~PrinterDevice();
    PrinterDevice(const PrinterDevice&) = delete;
    PrinterDevice& operator=(const PrinterDevice&) = delete;

    // A device, file or pipe open, or a job under way.
    bool is_open() const;

    // Opens a device, file or pipe now (a network or CUPS printer opens its
    // job at the job's first byte). Any failure leaves it closed and raises.
    void open();

    // Hands one byte to the printer, opening it first if needed. A printer
    // that keeps refusing the byte for the time-out counts as not ready; every
    // failure raises its error, the byte is then not sent, and a device, file
    // or pipe stays open. The usual case is one write and nothing more.
    void send(std::uint8_t byte) {
        end_run_if_signalled();  // a printer that never waits is looked at once a byte
        if (direct_fd_ >= 0) {
            const ssize_t written = ::write(direct_fd_, &byte, 1);
            if (written != 1) refused(byte, written < 0 ? errno : EAGAIN);
            return;
        }
        if (direct_rendered_ != nullptr) return direct_rendered_->put(byte);
        send_slowly(byte);
    }

    // Whether bytes are best handed over in blocks: a file, a pipe or FIFO, a
    // network printer (except while its bytes are kept for later jobs). A path
    // printer is opened first, as its first byte would open it, raising the same.
    bool takes_blocks() {
        if (kind_ == Kind::file || kind_ == Kind::pipe) return true;
        if (takes_bytes_at_once()) return false;
        return takes_blocks_by_address();
    }
    // An open device, CUPS job or rendered printer: each byte goes as it comes.
    bool takes_bytes_at_once() const {
        return kind_ == Kind::device || kind_ == Kind::cups || kind_ == Kind::rendered;
    }

    // Hands `bytes` over as send() would one by one: a device still one
    // write a byte, a file, pipe or network printer in as few writes as it
    // takes. `taken` counts the bytes handed over, also when a failure raises:
    // those before it went exactly once, none after it.
    void send_block(std::string_view bytes, std::size_t& taken);

    // The job of a network or CUPS printer ends: the next byte starts another.
    void end_job();
    // The same after an error, when nothing more can be told: a failure is dropped.
    void end_job_quietly();
    // The title of the jobs that start from now on.
    void set_job_title(std::string title) { title_ = std::move(title); }

private:
    friend class HoldForNextJob;
    // While on, the bytes for a network or CUPS printer are kept, and every
    // later job opens with them (the set-up sequence: each new job may find
    // the printer reset); a device, file or pipe takes them at once. Turning
    // it on again starts a new set of bytes.
    void hold_for_next_job(bool on) {
        direct_rendered_ = nullptr;
        if (on && !holding_) {
            held_.clear();
            held_sent_ = false;
        }
        holding_ = on;
    }

public:
    // A printer that is the program's own standard output is refused (68):
    // the screen goes there.
    void refuse_standard_output(bool on) { refuse_standard_output_ = on; }
    // Which printers get PDF, and how it is rendered; set before the first byte.
    void set_rendering(Rendering rendering) { rendering_ = std::move(rendering); }
    // The printing of the run is over: a PDF file written once a run is
    // written now, raising its failure.
    void end_run();
    // The pages of the PDF document this run put in place, for a PDF file.
    std::optional<int> document_pages() const;

    // The open job ends (bytes still kept go in a job of their own) and the
    // printer is closed; sends nothing else, raises nothing.
    void close();
    // The same at the run's end by a signal: the open job ends with what it
    // was given (a CUPS document finished, a connection closed), a printer
    // terminal gets its settings back, and bytes kept for a next job are lost.
    void end_at_signal();

private:
    enum class Kind { none, device, file, pipe, socket, cups, rendered };
    static constexpr int not_tried = -1;

    void send_slowly(std::uint8_t byte);
    // The plain write of a port or a file answered `write_errno` for `byte`.
    void refused(std::uint8_t byte, int write_errno);
    bool takes_blocks_by_address();
    bool job_kind() const;
    // Opens the printer; a job's kept bytes open it.
    void open_with_kept_bytes();
    // Shared by every kind (printer_device.cpp, printer_retry.hpp).
    void open_path();
    void open_rendered();
    void start_job();
    template <typename Try>
    int keep_trying(Try try_once, int tried = not_tried);
    // `bytes` through `write_some` (a write call: bytes written, or below 0
    // with errno), each refusal waited out as for a byte: 0 once all are
    // taken, else the errno of the failure. `tried` as for send_to_port.
    template <typename WriteSome>
    int write_all(std::string_view bytes, std::size_t& taken, WriteSome write_some,
                  int tried = not_tried);
    // Waits at most `left`, and a poll's slice, for room: whether the poll
    // said "writable" within a millisecond.
    bool wait_writable(std::chrono::steady_clock::duration left) const;
    void check_not_standard_output();
    void close_fd();
    std::chrono::steady_clock::time_point deadline() const;
    // A character device (printer_port.cpp).
    void open_port();
    void open_device(int fd);
    void refuse_own_terminal();
    // `tried`: the errno a write of the byte already answered, or not_tried.
    void send_to_port(std::uint8_t byte, int tried = not_tried);
    // A file (printer_file.cpp).
    void open_file(bool exists);
    void send_to_file(std::string_view bytes, std::size_t& taken, int tried = not_tried);
    // A pipe or FIFO, and the standard output (printer_pipe.cpp).
    void open_standard_output();
    void open_pipe();
    void send_to_pipe(std::string_view bytes, std::size_t& taken);
    // A network printer (printer_socket.cpp).
    void connect_socket();
    void send_to_socket(std::string_view bytes, std::size_t& taken);
    void end_socket_job();

    PrinterAddress address_;
    double timeout_seconds_;
    PendingOutput* pending_;
    Kind kind_ = Kind::none;  // of the open printer
    int fd_ = -1;
    int direct_fd_ = -1;  // fd_ when a plain write(2) is the whole of sending a byte
    std::optional<termios> saved_settings_;  // a terminal's, while it is open
    std::unique_ptr<CupsJob> cups_job_;
    Rendering rendering_;
    std::unique_ptr<RenderedPrinter> rendered_;  // made at the first job that renders
    // rendered_ while its job is open and takes every byte as it comes.
    RenderedPrinter* direct_rendered_ = nullptr;
    std::string title_ = "Bifolix";
    std::string held_;        // bytes every job opens with
    bool held_sent_ = false;  // some job opened with them
    bool holding_ = false;
    bool blocking_ = false;  // a pipe the program was given blocking: written only when it has room
    bool refuse_standard_output_ = false;
};

// The bytes sent while this lives are kept for every later job of a network
// or CUPS printer (the set-up sequence); the hold ends with it, however the
// sending ends.
class HoldForNextJob {
public:
    explicit HoldForNextJob(PrinterDevice& device) : device_(device) {
        device_.hold_for_next_job(true);
    }
    ~HoldForNextJob() { device_.hold_for_next_job(false); }
    HoldForNextJob(const HoldForNextJob&) = delete;
    HoldForNextJob& operator=(const HoldForNextJob&) = delete;

private:
    PrinterDevice& device_;
};

// The error number of a failed write to a character device. `status` is the
// driver's LPGETSTATUS answer when it gave one: paper out, off-line or fault
// there decide before the write's errno. With write_errno 0 only the status
// counts (57 when it names nothing).
int printer_error_for(int write_errno, std::optional<int> status);
// The same for a file, a pipe or FIFO, and a network printer.
int file_printer_error_for(int write_errno);
// A file that cannot be opened or made: a folder missing on the way is a printer that is not
// there; the rest as for a write.
int file_open_error_for(int open_errno);
int pipe_printer_error_for(int write_errno);
int socket_printer_error_for(int socket_errno);

// Reads BIFOLIX_PRINTER_TIMEOUT: plain decimal seconds, 0 or more, with an
// optional fraction ("30", "0.2", ".5", "5."), of any number of digits. No
// sign, exponent, blanks, hex, inf or nan; nullopt for anything else.
std::optional<double> parse_printer_timeout(std::string_view text);

}  // namespace bifolix
