#include "console/stream_output.hpp"

#include "console/write_all.hpp"

namespace bifolix {

namespace {
constexpr std::size_t flush_threshold = 1 << 16;
}

void StreamOutput::put(std::string_view bytes) {
    if (in_entry_) return;
    buffer_ += bytes;
    if (buffer_.size() >= flush_threshold) flush();
}

void StreamOutput::glyphs_written(int row, int, std::string_view bytes, Attribute) {
    if (row <= window_rows_) put(bytes);  // the key line row is not part of the stream
}

void StreamOutput::new_line() { put("\n"); }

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
    write_all(fd_, buffer_.data(), buffer_.size());
    buffer_.clear();
}

}  // namespace bifolix
