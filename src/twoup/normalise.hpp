// The line normaliser: every file line becomes exactly 80 characters, each
// TAB byte the same number of blanks wherever it stands.
#pragma once

#include "twoup/run_state.hpp"

namespace bifolix {

inline constexpr std::size_t normal_line_width = 80;

// Replaces line_text by its 80-character form. A TAB width that rounds
// below 0 raises error 5 at the first TAB, one outside 16 bits error 6; an
// expansion past 32,767 bytes raises error 5.
void normalise_line(RunState& state);

// The same rules: the 80-character form of `raw`, built in the storage of `out`.
void normalise_into(std::string_view raw, Number tab_width, Text& out);

}  // namespace bifolix
