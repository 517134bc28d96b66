// The value readers of keyboard entry: the one number or text item that an
// entry's text must hold, followed by nothing but blanks.
#pragma once

#include <optional>
#include <string_view>

#include "text/number.hpp"
#include "text/text.hpp"

namespace bifolix {

// Reads the one value an entry's text must hold. nullopt: the text does not
// hold exactly one valid item followed only by blanks (the entry asks again).
// Raises Error 6 (magnitude beyond single precision, radix value beyond 32 bits) or 13 (a type
// mark the number does not allow).
std::optional<Number> read_number_entry(std::string_view text);
std::optional<Text> read_text_entry(std::string_view text);

}  // namespace bifolix
