// Messages on standard error: a value the user gave is shown as text, its
// control bytes as escapes (\e, \x07), so that a message can never act on
// the terminal it is read on.
#pragma once

#include <string>
#include <string_view>

namespace bifolix {

// UTF-8 characters from U+00A0 on stay as they are; every control byte
// (C0, DEL, C1 raw or as UTF-8) and every byte that is not UTF-8 becomes \e
// or \xNN, and a backslash \\.
std::string shown_value(std::string_view value);

}  // namespace bifolix
