/*
 * Gives the run's record its starting values and blanks its two page buffers, which must be sized
 * first because clearing only writes into existing slots.
 */
#include "twoup/run_state.hpp"

namespace bifolix {

void set_start_values(RunState& state) {
    state.esc = char_text(27);
    state.lines_per_page = 80;
    state.tab_width = 8;
    state.blank_width = 80;
    // 80 lines give 81 slots, so a line number indexes its slot directly.
    const auto slots = static_cast<std::size_t>(to_integer(state.lines_per_page)) + 1;
    state.left_page.assign(slots, Text());
    state.right_page.assign(slots, Text());
    state.printer_on = 0;
    clear_sheet(state);
}

void clear_sheet(RunState& state) {
    const int last = to_integer(state.lines_per_page);
    // One width for every slot: the loop takes its limit and its value once.
    const Text blank = last >= 1 ? blanks(to_integer(state.blank_width)) : Text();
    // If lines_per_page outgrows the allocated slots, at() throws.
    for (int i = 1; i <= last; ++i) {
        state.left_page.at(static_cast<std::size_t>(i)).assign(blank.view());
        state.right_page.at(static_cast<std::size_t>(i)).assign(blank.view());
    }
    state.right_page.at(0) = "";
}

}  // namespace bifolix
