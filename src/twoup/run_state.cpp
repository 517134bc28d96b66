#include "twoup/run_state.hpp"

namespace bifolix {

void clear_sheet(RunState& state) {
    const int last = to_integer(state.lines_per_page);
    for (int i = 1; i <= last; ++i) {
        const Text blank = blanks(to_integer(state.blank_width));
        state.left_page.at(static_cast<std::size_t>(i)).assign(blank.view());
        state.right_page.at(static_cast<std::size_t>(i)).assign(blank.view());
    }
    state.right_page.at(0) = "";
}

}  // namespace bifolix
