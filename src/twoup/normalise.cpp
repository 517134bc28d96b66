#include "twoup/normalise.hpp"

#include <cstring>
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
        // Only the first 80 bytes are kept, but the whole expansion is counted:
        // one that passes the longest text is an error, as the join would be.
        std::size_t expanded = 0;
        std::size_t from = 0;
        while (from < raw.size()) {
            const auto* tab =
                static_cast<const char*>(std::memchr(raw.data() + from, '\t', raw.size() - from));
            const std::size_t run =
                (tab ? static_cast<std::size_t>(tab - raw.data()) : raw.size()) - from;
            if (line.size() < normal_line_width)
                line.append(
                    raw.substr(from, std::min<std::size_t>(run, normal_line_width - line.size())));
            expanded += run;
            if (expanded > Text::max_length) raise_error(err::illegal_function_call);
            from += run;
            if (!tab) break;
            const int width = to_integer(tab_width);
            if (width < 0) raise_error(err::illegal_function_call);
            const auto blanks = static_cast<std::size_t>(width);
            if (line.size() < normal_line_width)
                line.append(std::min<std::size_t>(blanks, normal_line_width - line.size()), ' ');
            expanded += blanks;
            if (expanded > Text::max_length) raise_error(err::illegal_function_call);
            ++from;
        }
        line.resize(normal_line_width, ' ');
    });
}

}  // namespace bifolix
