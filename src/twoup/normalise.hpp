// The line normaliser: every file line becomes exactly 80 characters. A DOS
// file's line keeps its bytes, each TAB the same number of blanks wherever it
// stands; a Linux file's line shows its control bytes as caret forms and has
// a tab stop every so many columns.
#pragma once

#include "twoup/run_state.hpp"

namespace bifolix {

inline constexpr std::size_t normal_line_width = 80;

// How a line is laid out, by how its file was read.
enum class Layout : std::uint8_t {
    dos_file,  // every byte as it is
    // Every byte below 32 and 127 as its caret form (^@ to ^_, ^?), but a TAB,
    // which moves to the next column that is a multiple of the TAB width.
    linux_file,
};

// Replaces line_text by its 80-character form; true when the line, laid out,
// was longer and lost what passed column 80. A TAB width that rounds below 0
// raises error 5 at the first TAB, one outside 16 bits error 6; an expansion
// past 32,767 bytes raises error 5.
bool normalise_line(RunState& state, Layout layout = Layout::dos_file);

// The same rules: the 80-character form of `raw`, built in the storage of `out`.
bool normalise_into(std::string_view raw, Number tab_width, Text& out,
                    Layout layout = Layout::dos_file);

}  // namespace bifolix
