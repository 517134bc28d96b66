// PrinterChannel: the only road to the printer. It keeps the column, breaks
// lines at its width, and hands every byte to the device at once, opening it
// at the first byte. Items reach it through the shared item rules.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "printer/printer_device.hpp"
#include "text/items.hpp"

namespace bifolix {

class PrinterChannel final : public ItemOutput {
public:
    static constexpr int no_limit = 255;

    PrinterChannel(PrinterAddress address, double timeout_seconds, PendingOutput* pending = nullptr)
        : device_(std::move(address), timeout_seconds, pending) {}
    PrinterChannel(std::string device_path, double timeout_seconds,
                   PendingOutput* pending = nullptr)
        : device_(std::move(device_path), timeout_seconds, pending) {}

    int width() const { return width_; }
    int column() const { return column_; }
    PrinterDevice& device() { return device_; }

    void set_printer_width(int n);
    void close_printer() { device_.close(); }
    // A network connection or CUPS job ends here: after a file, after the test line.
    void end_job() { device_.end_job(); }

    // ItemOutput
    int columns_used() const override { return column_; }
    std::optional<int> line_width() const override {
        return width_ == no_limit ? std::nullopt : std::optional<int>(width_);
    }
    void put_byte(unsigned char byte) override;
    void put_bytes(std::string_view bytes) override;
    void line_end() override;

private:
    void put(unsigned char byte);

    int width_ = 80;
    int column_ = 0;  // counts modulo 256
    PrinterDevice device_;
};

}  // namespace bifolix
