// The printer device: the character device opened at the first printer byte,
// one write request per byte, and the mapping of driver states and write
// errors onto the program's numbered errors.
#pragma once

#include <termios.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "console/pending_output.hpp"

namespace bifolix {

class PrinterDevice {
public:
    // A timeout below 0 (or NaN) counts as 0; a huge one is capped, meaning "for ever".
    // `pending`, when given, is sent before the first wait for the device.
    PrinterDevice(std::string path, double timeout_seconds, PendingOutput* pending = nullptr);
    ~PrinterDevice();
    PrinterDevice(const PrinterDevice&) = delete;
    PrinterDevice& operator=(const PrinterDevice&) = delete;

    bool is_open() const { return fd_ >= 0; }

    // Opens the device for writing, without blocking, as a raw character device
    // whose driver aborts on trouble. Any failure leaves it closed and raises 68.
    void open();

    // Hands one byte to the device in one write request, opening it first if
    // needed. A device that keeps refusing the byte for the timeout counts as
    // EAGAIN (24 unless the printer's status names a cause); every failure
    // raises what printer_error_for gives. The byte is then not sent, and the
    // device stays open.
    void send(std::uint8_t byte);

    // Closes the device if open; sends nothing.
    void close();

private:
    [[noreturn]] void fail(int write_errno) const;
    void wait_writable(std::chrono::steady_clock::duration left) const;

    std::string path_;
    double timeout_seconds_;
    int fd_ = -1;
    PendingOutput* pending_;
    std::optional<termios> saved_settings_;  // a terminal's, while it is open
};

// The error number of a failed write. `status` is the driver's LPGETSTATUS
// answer when it gave one: paper out, off-line or fault there decide before
// the write's errno. With write_errno 0 only the status counts (57 when it
// names nothing).
int printer_error_for(int write_errno, std::optional<int> status);

// Reads BIFOLIX_PRINTER_TIMEOUT: plain decimal seconds, 0 or more, with an
// optional fraction ("30", "0.2", ".5", "5."), of any number of digits. No
// sign, exponent, blanks, hex, inf or nan; nullopt for anything else.
std::optional<double> parse_printer_timeout(std::string_view text);

}  // namespace bifolix
