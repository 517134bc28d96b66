#include "printer/printer_channel.hpp"

#include "text/error.hpp"

namespace bifolix {

void PrinterChannel::set_printer_width(int n) {
    if (n < 1 || n > 255) raise_error(err::illegal_function_call);
    width_ = n;
}

inline void PrinterChannel::put(unsigned char byte) {
    int column = column_;
    if (byte >= 32)
        column = (column + 1) % 256;
    else if (byte == 13)
        column = 0;
    else if (byte == 8 && column > 0)
        --column;

    // A failing send raises before the column is stored: it keeps the value
    // it had before this byte.
    device_.send(byte);
    if (byte == 13) device_.send(10);
    if (byte >= 32 && width_ != no_limit && column >= width_) {
        device_.send(13);
        device_.send(10);
        column = 0;
    }
    column_ = column;
}

void PrinterChannel::put_byte(unsigned char byte) { put(byte); }

void PrinterChannel::line_end() { put(13); }

// An item's bytes in one loop: per byte only the column and the write.
void PrinterChannel::put_bytes(std::string_view bytes) {
    for (const char c : bytes) put(static_cast<unsigned char>(c));
}

}  // namespace bifolix
