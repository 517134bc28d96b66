// The stream back end, for a standard output that is not a terminal: every
// byte stored in a window cell as it is, one byte 10 for every new-line
// action, and the bytes 7, 11, 12 and 28 to 31 passed on. No escape
// sequence ever. An entry shows only its final text.
#pragma once

#include <memory>
#include <string>

#include "console/screen.hpp"

namespace bifolix {

class StreamOutput final : public ScreenBackEnd {
public:
    StreamOutput(int fd, int window_rows);

    void glyphs_written(int row, int column, std::string_view bytes, Attribute attribute) override;
    void new_line() override;
    void row_written(int row, std::string_view bytes, Attribute attribute) override;
    void acting_byte(std::uint8_t byte) override;
    void entry_begun() override { in_entry_ = true; }
    void entry_ended(std::string_view text) override;

    // The collected bytes, in one write.
    void flush();
    // Bytes that are no screen row: they go as they are, however long.
    void put_unwrapped(std::string_view bytes) { put(bytes); }

private:
    void put(std::string_view bytes);

    int fd_;
    int window_rows_;
    static constexpr std::size_t buffer_size = 1 << 16;

    bool in_entry_ = false;
    std::unique_ptr<char[]> buffer_;
    std::size_t used_ = 0;
};

}  // namespace bifolix
