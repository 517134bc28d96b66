// The value readers of keyboard entry: the one number or text item that an
// entry's text must hold, followed by nothing but blanks.
#pragma once

#include <optional>
#include <string_view>

#include "text/number.hpp"
#include "text/text.hpp"

namespace bifolix {

// What an entry's text gives: its one value, or none, and the entry asks
// again, after the text of `error` when that is not 0.
template <typename T>
struct EntryValue {
    std::optional<T> value;
    int error = 0;
};

// Reads the one item an entry's text must hold, followed only by blanks.
// Error 6 for a magnitude beyond single precision or a radix value beyond
// 32 bits, 13 for a type mark the number does not allow.
EntryValue<Number> read_number_entry(std::string_view text);
EntryValue<Text> read_text_entry(std::string_view text);

}  // namespace bifolix
