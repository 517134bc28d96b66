#include "twoup/normalise.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "text/byte_find.hpp"
#include "text/error.hpp"

namespace bifolix {

namespace {

// The width of a TAB, rounded once, at the first TAB of a line.
std::size_t tab_blanks(Number tab_width) {
    const int rounded = to_integer(tab_width);
    if (rounded < 0) raise_error(err::illegal_function_call);
    return static_cast<std::size_t>(rounded);
}

// Each returns the columns the line takes laid out.
std::size_t lay_out_dos_line(std::string_view raw, Number tab_width, std::string& line) {
    // Only the first 80 bytes are kept, but the whole expansion is counted:
    // one that passes the longest text is an error, as the join would be.
    std::size_t filled = 0;
    std::size_t expanded = 0;
    std::optional<std::size_t> width;
    const char* p = raw.data();
    const char* const end = p + raw.size();
    for (;;) {
        const auto* tab =
            static_cast<const char*>(std::memchr(p, '\t', static_cast<std::size_t>(end - p)));
        const auto run = static_cast<std::size_t>((tab ? tab : end) - p);
        const std::size_t kept = std::min(run, normal_line_width - filled);
        std::memcpy(line.data() + filled, p, kept);
        filled += kept;
        expanded += run;
        if (expanded > Text::max_length) raise_error(err::illegal_function_call);
        if (!tab) break;
        if (!width) width = tab_blanks(tab_width);
        filled += std::min(*width, normal_line_width - filled);
        expanded += *width;
        if (expanded > Text::max_length) raise_error(err::illegal_function_call);
        p = tab + 1;
    }
    return expanded;
}

// Control bytes are shown, never sent: each is two characters, ^ and the
// byte with bit 6 flipped (^@ for 0, ^M for a CR, ^? for 127), as cat -v
// shows them; a TAB goes to the next tab stop. The columns past 80 are
// counted as the DOS expansion is.
template <bool wide>
std::size_t lay_out_linux_line(std::string_view raw, Number tab_width, std::string& line) {
    std::size_t column = 0;
    std::optional<std::size_t> width;
    const auto put = [&](char c) {
        if (column < normal_line_width) line[column] = c;
        ++column;
    };
    const auto* p = reinterpret_cast<const std::uint8_t*>(raw.data());
    const auto* const end = p + raw.size();
    for (;;) {
        const std::uint8_t* stop;
#if defined(BIFOLIX_WIDE_BLOCKS)
        if constexpr (wide) {
            stop = find_control_or_delete_wide(p, end);
        } else
#endif
        {
            stop = find_control_or_delete(p, end);
        }
        const auto run = static_cast<std::size_t>(stop - p);
        if (column < normal_line_width)
            std::memcpy(line.data() + column, p, std::min(run, normal_line_width - column));
        column += run;
        if (column > Text::max_length) raise_error(err::illegal_function_call);
        if (stop == end) break;
        if (*stop == '\t') {
            // To the next multiple of the width, as expand -t does; the blanks are there already.
            if (!width) width = tab_blanks(tab_width);
            if (*width > 0) column = (column / *width + 1) * *width;
        } else {
            put('^');
            put(static_cast<char>(*stop ^ 0x40));
        }
        if (column > Text::max_length) raise_error(err::illegal_function_call);
        p = stop + 1;
    }
    return column;
}

}  // namespace

std::optional<std::size_t> tab_columns(Number tab_width) {
    try {
        return tab_blanks(tab_width);
    } catch (const Error&) {
        return std::nullopt;
    }
}

bool normalise_line(RunState& state, Layout layout) {
    Text line;
    const bool cut = normalise_into(state.line_text.view(), state.tab_width, line, layout);
    state.line_text = std::move(line);
    return cut;
}

bool normalise_into(std::string_view raw, Number tab_width, Text& out, Layout layout) {
    std::size_t columns = 0;
    out.rewrite([&](std::string& line) {
        // Blanks first: a TAB's blanks and the padding are then only counted.
        line.assign(normal_line_width, ' ');
        if (layout == Layout::dos_file) {
            columns = lay_out_dos_line(raw, tab_width, line);
#if defined(BIFOLIX_WIDE_BLOCKS)
        } else if (wide_blocks_available()) {
            columns = lay_out_linux_line<true>(raw, tab_width, line);
#endif
        } else {
            columns = lay_out_linux_line<false>(raw, tab_width, line);
        }
    });
    return columns > normal_line_width;
}

}  // namespace bifolix
