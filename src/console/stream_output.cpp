#include "console/stream_output.hpp"

#include <algorithm>
#include <cstring>

#include "console/write_all.hpp"

namespace bifolix {

StreamOutput::StreamOutput(int fd, int window_rows)
    : fd_(fd), window_rows_(window_rows), buffer_(std::make_unique<char[]>(buffer_size)) {}

void StreamOutput::put(std::string_view bytes) {
    if (in_entry_) return;
    // A screen's rows are short: they go into the buffer, which leaves when full.
    while (!bytes.empty()) {
        if (used_ == buffer_size) flush();
        const std::size_t n = std::min(bytes.size(), buffer_size - used_);
        std::memcpy(buffer_.get() + used_, bytes.data(), n);
        used_ += n;
        bytes.remove_prefix(n);
    }
}

void StreamOutput::glyphs_written(int row, int, std::string_view bytes, Attribute) {
    if (row > window_rows_) return;  // the key line row is not part of the stream
    // A whole row, the usual run: a copy of a known size.
    if (bytes.size() == ConsoleScreen::columns && !in_entry_ &&
        buffer_size - used_ >= ConsoleScreen::columns) {
        std::memcpy(buffer_.get() + used_, bytes.data(), ConsoleScreen::columns);
        used_ += ConsoleScreen::columns;
        return;
    }
    put(bytes);
}

void StreamOutput::row_written(int row, std::string_view bytes, Attribute attribute) {
    // A whole row and its line end, the usual pair: one copy of a known size.
    constexpr std::size_t row_size = ConsoleScreen::columns + 1;
    if (row > window_rows_ || in_entry_ || bytes.size() != ConsoleScreen::columns ||
        buffer_size - used_ < row_size) {
        ScreenBackEnd::row_written(row, bytes, attribute);
        return;
    }
    std::memcpy(buffer_.get() + used_, bytes.data(), ConsoleScreen::columns);
    buffer_[used_ + ConsoleScreen::columns] = '\n';
    used_ += row_size;
}

void StreamOutput::new_line() {
    if (in_entry_) return;
    if (used_ == buffer_size) flush();
    buffer_[used_++] = '\n';
}

void StreamOutput::acting_byte(std::uint8_t byte) {
    const char c = static_cast<char>(byte);
    put(std::string_view(&c, 1));
}

void StreamOutput::entry_ended(std::string_view text) {
    in_entry_ = false;
    put(text);
}

void StreamOutput::flush() {
    // A closed pipe: the output has nowhere to go.
    write_all(fd_, buffer_.get(), used_);
    used_ = 0;
}

}  // namespace bifolix
