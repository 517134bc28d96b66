#include "printer/printer_channel.hpp"

#include <algorithm>
#include <cstdint>

#include "text/byte_find.hpp"
#include "text/error.hpp"

namespace bifolix {

namespace {

// The column after `byte`, from `column`.
int next_column(int column, unsigned char byte) {
    if (byte >= 32) return (column + 1) % 256;
    if (byte == 13) return 0;
    if (byte == 8 && column > 0) return column - 1;
    return column;
}

// An automatic line end follows `byte`, which left the column at `column`.
bool breaks_after(unsigned char byte, int column, int width) {
    return byte >= 32 && width != PrinterChannel::no_limit && column >= width;
}

}  // namespace

void PrinterChannel::set_printer_width(int n) {
    if (n < 1 || n > 255) raise_error(err::illegal_function_call);
    hand_over();  // a block is read back at the width it was made with
    width_ = n;
}

void PrinterChannel::start_block() {
    gathering_ = device_.takes_blocks();
    // Many statements a block: room for a whole one from the start.
    if (gathering_ && gather_statements_ && block_.capacity() < block_size)
        block_.reserve(block_size);
    block_column_ = column_;
}

// A block starts at the byte that finds none gathered; one nearly full is
// handed over first, so a byte and what the channel adds to it share a block.
inline void PrinterChannel::put(unsigned char byte) {
    if (block_.empty()) {
        if (device_.takes_bytes_at_once()) {
            gathering_ = false;
        } else {
            start_block();
        }
    } else if (block_.size() > block_size - 4) {
        hand_over();
        block_column_ = column_;
    }
    int column = next_column(column_, byte);
    // A failing send raises before the column is stored: it keeps the value
    // it had before this byte.
    emit(byte);
    if (byte == 13) emit(10);
    if (breaks_after(byte, column, width_)) {
        emit(13);
        emit(10);
        column = 0;
    }
    column_ = column;
}

int PrinterChannel::column_before(std::size_t index) const {
    int column = block_column_;
    for (std::size_t at = 0; at < block_.size();) {
        const auto byte = static_cast<unsigned char>(block_[at]);
        int next = next_column(column, byte);
        std::size_t group = byte == 13 ? 2 : 1;
        if (breaks_after(byte, next, width_)) {
            group += 2;
            next = 0;
        }
        if (index < at + group) return column;
        column = next;
        at += group;
    }
    return column;
}

void PrinterChannel::hand_over() {
    if (block_.empty()) return;
    std::size_t taken = 0;
    handing_over_ = true;
    try {
        device_.send_block(block_, taken);
    } catch (const Error&) {
        // As for a failing byte: the column it found, and nothing after it ever sent.
        column_ = column_before(taken);
        block_.clear();
        handing_over_ = false;
        throw;
    }
    block_.clear();
    handing_over_ = false;
}

void PrinterChannel::put_byte(unsigned char byte) { put(byte); }

void PrinterChannel::line_end() { put(13); }

// An item's bytes in one loop: per byte only the column and the write; in a
// block being gathered, a run of printable bytes that ends no line is one copy.
void PrinterChannel::put_bytes(std::string_view bytes) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const auto* const end = p + bytes.size();
    while (p != end) {
        const bool gathered = gathering_ && !block_.empty();
        // A device already sending byte by byte: a run of printable bytes that
        // ends before the line's width needs no look at each byte beyond its write.
        const bool direct = !gathering_ && block_.empty() && device_.takes_bytes_at_once();
        if (gathered || direct) {
            std::size_t most = static_cast<std::size_t>(end - p);
            if (gathered)
                most = std::min<std::size_t>(
                    most, block_.size() < block_size - 4 ? block_size - 4 - block_.size() : 0);
            if (width_ != no_limit)
                most = column_ + 1 < width_
                           ? std::min<std::size_t>(most,
                                                   static_cast<std::size_t>(width_ - 1 - column_))
                           : 0;
            const std::uint8_t* const stop = find_control(p, p + most);
            if (stop != p) {
                if (gathered) {
                    const auto run = static_cast<std::size_t>(stop - p);
                    block_.append(reinterpret_cast<const char*>(p), run);
                    column_ = static_cast<int>((static_cast<std::size_t>(column_) + run) % 256);
                    p = stop;
                } else {
                    // A failing byte raises with the column of the bytes before it.
                    for (; p != stop; ++p) {
                        device_.send(*p);
                        column_ = (column_ + 1) % 256;
                    }
                }
                continue;
            }
        }
        put(*p++);
    }
}

void PrinterChannel::end_statement() {
    if (!gather_statements_) hand_over();
}

void PrinterChannel::close_printer() {
    try {
        hand_over();
    } catch (const Error&) {
    }
    device_.close();
}

void PrinterChannel::end_job() {
    hand_over();
    device_.end_job();
}

void PrinterChannel::end_job_quietly() {
    try {
        hand_over();
    } catch (const Error&) {
    }
    device_.end_job_quietly();
}

void PrinterChannel::end_run() {
    hand_over();
    device_.end_run();
}

void PrinterChannel::end_at_signal() {
    // A block the signal cut short in its waits is not offered again.
    if (!handing_over_) {
        try {
            hand_over();
        } catch (const Error&) {
        }
    }
    block_.clear();
    device_.end_at_signal();
}

}  // namespace bifolix
