#include "app/run_state.hpp"

namespace bifolix {

void clear_sheet(RunState& state) {
    const int last = to_integer(state.lines_per_page);
    for (int i = 1; i <= last; ++i) {
        state.left_page.at(static_cast<std::size_t>(i)) = blanks(to_integer(state.blank_width));
        state.right_page.at(static_cast<std::size_t>(i)) = blanks(to_integer(state.blank_width));
    }
    state.right_page.at(0) = "";
}

}  // namespace bifolix
