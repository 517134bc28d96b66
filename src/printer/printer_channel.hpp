// PrinterChannel: the only road to the printer. It keeps the column, breaks
// lines at its width, and opens the device at the first byte. A device (a
// port, a serial line) gets every byte at once, one write a byte, so a fault
// is met at the exact byte; for a file, a pipe and a network printer, which
// tell nothing of a byte on its own, the bytes are gathered and handed over
// in blocks: at the end of each printer statement, or, where nothing is shown
// while printing, when a block is full and at each job's end. A block that
// fails is raised where it is handed over, with the column as the first byte
// not taken found it and the later bytes dropped, as a failing byte's would
// be. Items reach it through the shared item rules.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "printer/printer_device.hpp"
#include "text/items.hpp"

namespace bifolix {

class PrinterChannel final : public ItemOutput {
public:
    static constexpr int no_limit = 255;
    // The most bytes a block holds: past it a file takes its writes at the
    // disk's pace (bench/printer.sh).
    static constexpr std::size_t block_size = 64 * 1024;

    PrinterChannel(PrinterAddress address, double timeout_seconds, PendingOutput* pending = nullptr)
        : device_(std::move(address), timeout_seconds, pending) {}
    PrinterChannel(std::string device_path, double timeout_seconds,
                   PendingOutput* pending = nullptr)
        : device_(std::move(device_path), timeout_seconds, pending) {}

    int width() const { return width_; }
    int column() const { return column_; }
    PrinterDevice& device() { return device_; }

    // On: the bytes of many printer statements may share a block, handed over
    // when it is full and at each job's end; for a front end that shows
    // nothing while it prints, so no failure could be told any sooner. Off
    // (at rest): each statement's bytes leave at its end.
    void gather_statements(bool on) { gather_statements_ = on; }
    // The bytes gathered go to the device now; a failure raises here.
    void hand_over();

    void set_printer_width(int n);
    // What is gathered is handed over first, its failure dropped: closing raises nothing.
    void close_printer();
    // A network connection or CUPS job ends here: after a file, after the test line. The
    // bytes gathered are handed over first.
    void end_job();
    // The same after an error, when nothing more can be told: a failure is dropped.
    void end_job_quietly();
    // The printing of the run is over (a PDF file is written now).
    void end_run();
    // The run ends by a signal: what is gathered goes if it can, then the device's end.
    void end_at_signal();

    // ItemOutput
    int columns_used() const override { return column_; }
    std::optional<int> line_width() const override {
        return width_ == no_limit ? std::nullopt : std::optional<int>(width_);
    }
    void put_byte(unsigned char byte) override;
    void put_bytes(std::string_view bytes) override;
    void line_end() override;
    void end_statement() override;

private:
    void put(unsigned char byte);
    void start_block();
    void emit(unsigned char byte) {
        if (gathering_) {
            block_ += static_cast<char>(byte);
        } else {
            device_.send(byte);
        }
    }
    // The column before the byte at `index` of the block went (the column
    // from before the byte it belongs to: a 10 after 13, or an automatic line
    // end, belongs to the byte before it).
    int column_before(std::size_t index) const;

    int width_ = 80;
    int column_ = 0;  // counts modulo 256
    PrinterDevice device_;
    std::string block_;       // bytes gathered, not yet handed over
    int block_column_ = 0;    // the column before the block's first byte
    bool gathering_ = false;  // the block is being gathered (else each byte goes at once)
    bool gather_statements_ = false;
    bool handing_over_ = false;
};

}  // namespace bifolix
