#include "twoup/normalise.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "text/error.hpp"

namespace bifolix {

void normalise_line(RunState& state) {
    Text line;
    normalise_into(state.line_text.view(), state.tab_width, line);
    state.line_text = std::move(line);
}

void normalise_into(std::string_view raw, Number tab_width, Text& out) {
    out.rewrite([&](std::string& line) {
        // Blanks first: a TAB's blanks and the padding are then only counted.
        line.assign(normal_line_width, ' ');
        std::size_t filled = 0;
        // Only the first 80 bytes are kept, but the whole expansion is counted:
        // one that passes the longest text is an error, as the join would be.
        std::size_t expanded = 0;
        std::optional<std::size_t> width;  // of a TAB, rounded once, at the first TAB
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
            if (!width) {
                const int rounded = to_integer(tab_width);
                if (rounded < 0) raise_error(err::illegal_function_call);
                width = static_cast<std::size_t>(rounded);
            }
            filled += std::min(*width, normal_line_width - filled);
            expanded += *width;
            if (expanded > Text::max_length) raise_error(err::illegal_function_call);
            p = tab + 1;
        }
    });
}

}  // namespace bifolix
